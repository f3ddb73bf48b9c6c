// The firmware boots from the stand-in DSP executable as the loader places and relocates it at the
// start of SDRAM: the word it reads is the one the loader patched with _DSPManShared.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "sdk/dspman/loader/DSPDownLoader.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/firmware/testing/firmware_host.h"

namespace vboard::firmware {
namespace {

using testing::FirmwareFixture;

class FirmwareImageBoot : public FirmwareFixture
{
};

TEST_F(FirmwareImageBoot, FindsTheTablesAndParametersTheLoaderWrote)
{
    build();
    write_shared_slot(0);
    std::ifstream file(QMB_TOKA_DSP_FILE, std::ios::binary);
    ASSERT_TRUE(file) << QMB_TOKA_DSP_FILE;
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const Board& board = *machine_->boards()[0];
    DwnLdr_Handle h = nullptr;
    ASSERT_EQ(DwnLdr_open_memory(image.data(), uint32_t(image.size()), nullptr, &h), DwnLdr_NoError);
    ASSERT_EQ(DwnLdr_resolve_symbol(h, "_DSPManShared", tables_->shared_da()), DwnLdr_NoError);
    const uint32_t mmio[2] = {board.sdram_phys() + 0x2000000, 0};
    ASSERT_EQ(DwnLdr_relocate_image(h, 5, mmio, 0, 1, 177777777, board.sdram_phys(), board.sdram_size(), 2),
              DwnLdr_NoError)
        << DwnLdr_error_text(0);
    ASSERT_EQ(DwnLdr_copy_image(h, board.sdram()), DwnLdr_NoError);
    DwnLdr_close(h);

    boot();
    const BootParameters p = fw_->parameters();
    EXPECT_EQ(p.dsp_man_shared, tables_->shared_da());
    EXPECT_EQ(p.clock_freq, 177777777u);
    EXPECT_EQ(p.node_number, 0u);
    EXPECT_EQ(p.number_of_nodes, 1u);
    EXPECT_EQ(p.host_type, 5u);
    EXPECT_EQ(p.mmio_base, mmio[0]);
    EXPECT_TRUE(fw_->find_block("DSPManEvent"));
}

} // namespace
} // namespace vboard::firmware
