/*
 * Builds object files with the objgen fixture builder and reads them back from memory. The tests
 * cover independence from field order and filler, which classes an open loads, an empty file,
 * chunk sizes while streaming, a file-backed stream with GetModuleInfo, and MemoryStream's read
 * and seek limits.
 */
#include "sdk/dspman/loader/object_module.h"

#include "sdk/dspman/loader/load_error.h"
#include "vboard/images/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qmb::loader {
namespace {

// The stream reads the caller's bytes, which must outlive the object.
std::unique_ptr<ObjectModule> read_bytes(const std::vector<uint8_t>& bytes)
{
    // Uses the default chunk size; StreamedChunksAreWholeEntries overrides it with
    // set_chunk_bytes.
    return ObjectModule::read(std::make_unique<MemoryStream>(bytes.data(), bytes.size()), kDefaultChunkBytes);
}

TEST(ObjectModule, FieldOrderAndIgnoredBytesDoNotChangeTheObject)
{
    // Both field orders, and filler in every unused and never-swapped field.
    std::vector<std::vector<uint8_t>> files;
    // Four files, filler seeds 1 and 2 each in little- and big-endian field order, all compared
    // against the first.
    for (uint32_t seed : {1u, 2u})
        for (bool big : {false, true}) {
            objgen::ObjectBuilder b = objgen::make_reference_fixture({.image_tables = true});
            b.set_filler_seed(seed);
            files.push_back(b.build(big));
        }
    const auto first = read_bytes(files[0]);
    for (const auto& file : files) {
        const auto m = read_bytes(file);
        ASSERT_EQ(m->records().size(), first->records().size());
        for (size_t i = 0; i < m->records().size(); ++i) {
            const SectionRecord& a = m->records()[i];
            const SectionRecord& b = first->records()[i];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.size, b.size);
            EXPECT_EQ(a.alignment, b.alignment);
            EXPECT_EQ(a.address, b.address);
            EXPECT_EQ(a.object_class, b.object_class);
            // Table bytes keep the file's field order and so differ between the files; only
            // non-table contents are compared byte for byte.
            if (!a.is_table && a.contents) {
                EXPECT_EQ(0, std::memcmp(a.contents, b.contents, a.size)) << a.name;
            }
        }
        // symbols() loads and links each class on demand, and a class without a Sym table must be
        // null in both modules.
        for (unsigned c = 1; c <= 8; ++c) {
            const auto* s = m->symbols(c);
            const auto* r = first->symbols(c);
            ASSERT_EQ(s == nullptr, r == nullptr);
            if (!s)
                continue;
            ASSERT_EQ(s->size(), r->size());
            for (size_t i = 0; i < s->size(); ++i) {
                EXPECT_EQ((*s)[i].name, (*r)[i].name);
                EXPECT_EQ((*s)[i].type, (*r)[i].type);
                EXPECT_EQ((*s)[i].value, (*r)[i].value);
                EXPECT_EQ((*s)[i].offset, (*r)[i].offset);
                EXPECT_EQ((*s)[i].download_parameter, (*r)[i].download_parameter);
            }
        }
    }
}

TEST(ObjectModule, OpenLoadsClassesSixToNineOnly)
{
    const auto bytes = objgen::make_reference_fixture().build(true);
    const auto m = read_bytes(bytes);
    // Classes 6 to 8 are linked (2), class 9 is only marked loaded (1) and the rest are untouched
    // (0).
    const int expected[10] = {0, 0, 0, 0, 0, 0, 2, 2, 2, 1};
    for (unsigned c = 0; c < 10; ++c)
        EXPECT_EQ(m->class_state(c), expected[c]) << c;
    // load_class returns before loading anything for the reference class.
    m->load_class(5);
    EXPECT_EQ(m->class_state(5), 0) << "reference lists are never loaded whole";
    // Asking for class 4's symbols loads and links it on demand.
    ASSERT_NE(m->symbols(4), nullptr);
    EXPECT_EQ(m->class_state(4), 2);
    EXPECT_EQ(m->home_section(), 2);
}

TEST(ObjectModule, FileWithoutSectionsOpens)
{
    // With no records load_raw returns before marking, so even classes 6 to 9 stay at 0.
    const auto bytes = objgen::ObjectBuilder().build(false);
    const auto m = read_bytes(bytes);
    EXPECT_TRUE(m->records().empty());
    for (unsigned c = 0; c < 10; ++c)
        EXPECT_EQ(m->class_state(c), 0) << c;
    EXPECT_EQ(m->symbols(8), nullptr);
}

TEST(ObjectModule, StreamedChunksAreWholeEntries)
{
    const auto bytes = objgen::make_reference_fixture({.big_tables = true}).build(false);
    struct Case
    {
        uint32_t chunk;
        uint32_t last_two[2]; // tables stream in record order; DefDef_Ref (10800 bytes) is last
    };
    // At 10000 each chunk is 9996 bytes of 12-byte entries, leaving 804 of DefDef's 10800. A chunk
    // of 0 rounds up to 12 and 25 rounds down to 24. At 1 << 20 each table fits whole, so the
    // 16-byte table before DefDef comes first, then all 10800.
    for (const Case c :
         {Case{10000, {9996, 804}}, Case{0, {12, 12}}, Case{25, {24, 24}}, Case{1 << 20, {16, 10800}}}) {
        const auto m = read_bytes(bytes);
        m->set_chunk_bytes(c.chunk);
        size_t entries = 0;
        m->stream_references([&](const SectionRecord& s, std::span<const Reference> refs) {
            entries += refs.size();
            EXPECT_EQ(s.object_class, 5);
        });
        // Each entry of the four lists is decoded exactly once, whatever the chunk size.
        EXPECT_EQ(entries, 233u + 1 + 1 + 900) << c.chunk;
        const auto& chunks = m->last_chunks();
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[chunks.size() - 2], c.last_two[0]) << c.chunk;
        EXPECT_EQ(chunks.back(), c.last_two[1]) << c.chunk;
    }
}

TEST(ObjectModule, FileStreamReadsLikeMemory)
{
    const auto bytes = objgen::make_reference_fixture().build(true);
    // The process id in the name keeps concurrent test runs from sharing one file.
    const auto path =
        std::filesystem::temp_directory_path() / ("qmb_loader_" + std::to_string(::getpid()) + ".obj");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    auto stream = FileStream::open(path.string());
    ASSERT_NE(stream, nullptr);
    const auto m = ObjectModule::read(std::move(stream), kDefaultChunkBytes);
    EXPECT_EQ(m->records().size(), read_bytes(bytes)->records().size());

    std::vector<std::string> lines;
    int kind = 0, order = 0;
    auto debug = [&](const char* line) { lines.emplace_back(line); };
    // The reference fixture's header has module kind 1 and image order 1.
    EXPECT_EQ(GetModuleInfo(path.c_str(), &kind, &order, debug), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(order, 1);
    // At 100 bytes the file is shorter than the header, so only the short-read line is written.
    std::filesystem::resize_file(path, 100);
    EXPECT_EQ(GetModuleInfo(path.c_str(), &kind, &order, debug), 0);
    // Opening the removed file writes the CreateFile line, and the null path after it writes
    // nothing, so exactly two lines are expected.
    std::filesystem::remove(path);
    EXPECT_EQ(GetModuleInfo(path.c_str(), &kind, &order, debug), 0);
    EXPECT_EQ(GetModuleInfo(nullptr, &kind, &order, debug), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"GetModuleInfo:ReadFile:sizeof(Obj_Module_Rec):FAIL\n",
                                               "GetModuleInfo:CreateFile:FAIL\n"}));
}

TEST(MemoryStream, ReadsWhatIsLeftAndRefusesSeeksPastTheEnd)
{
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MemoryStream s(bytes, sizeof bytes);
    uint8_t out[8] = {};
    EXPECT_EQ(s.seek(3, ObjectStream::Whence::start), 3);
    // Reading 8 bytes from position 3 of 5 returns the 2 that are left, 4 and 5.
    EXPECT_EQ(s.read(out, 8), 2u);
    EXPECT_EQ(out[1], 5);
    // An absolute seek past the length or below zero returns -1.
    EXPECT_EQ(s.seek(6, ObjectStream::Whence::start), -1);
    EXPECT_EQ(s.seek(-1, ObjectStream::Whence::start), -1);
    // A seek of 100 from the end returns 5, the length, and a read there gets nothing.
    EXPECT_EQ(s.seek(100, ObjectStream::Whence::end), 5);
    EXPECT_EQ(s.read(out, 1), 0u);
}

} // namespace
} // namespace qmb::loader
