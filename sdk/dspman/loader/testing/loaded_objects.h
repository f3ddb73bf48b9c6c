// Helpers shared by the loader's tests: open generated objects, reach the loaded contents.
#pragma once

#include "sdk/dspman/loader/DSPDownLoader.h"
#include "sdk/dspman/loader/downloader_state.h"
#include "vboard/images/fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qmb::loader::testing {

// Every test starts with empty registries and no pending text.
class LoaderTest : public ::testing::Test
{
protected:
    // Clears the downloader's state before each test, so registrations from an earlier test cannot
    // carry over.
    void SetUp() override { DownloaderState::reset(); }
    void TearDown() override
    {
        // Closes each handle still listed before the reset. A test that closed a handle itself
        // must drop it with forget first, or it is closed again here.
        for (DwnLdr_Handle h : opened_)
            DwnLdr_close(h);
        DownloaderState::reset();
    }

    // Opens bytes that outlive the handle.
    int open(std::vector<uint8_t> bytes, DwnLdr_Handle* handle, DwnLdr_Group group = nullptr)
    {
        // Each image sits behind its own unique_ptr, so its bytes keep their address when images_
        // grows and stay put until TearDown.
        images_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
        const auto& image = *images_.back();
        const int status =
            DwnLdr_open_memory(image.data(), static_cast<uint32_t>(image.size()), group, handle);
        // Only successful opens are listed for closing.
        if (status == DwnLdr_NoError)
            opened_.push_back(*handle);
        return status;
    }
    DwnLdr_Handle open_ok(std::vector<uint8_t> bytes)
    {
        DwnLdr_Handle h = nullptr;
        EXPECT_EQ(open(std::move(bytes), &h), DwnLdr_NoError) << DwnLdr_error_text(0);
        return h;
    }
    void forget(DwnLdr_Handle h) { std::erase(opened_, h); }

    static const uint8_t* contents(DwnLdr_Handle h, const char* section)
    {
        DwnLdr_SectionInfo info{};
        EXPECT_EQ(DwnLdr_section_info(h, section, &info), DwnLdr_NoError) << section;
        return static_cast<const uint8_t*>(info.contents);
    }
    // Builds a word from four bytes: least significant first in le32, last in be32. The top byte
    // is widened to uint32_t before the shift by 24, so the shift is done on an unsigned value
    // rather than on an int.
    static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
    static uint32_t be32(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | uint32_t(p[0]) << 24; }

private:
    std::vector<std::unique_ptr<std::vector<uint8_t>>> images_;
    std::vector<DwnLdr_Handle> opened_;
};

} // namespace qmb::loader::testing
