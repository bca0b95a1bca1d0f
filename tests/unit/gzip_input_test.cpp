// Decompressing a gzip stream: one member after another, and every kind of
// damage refused.
#include "gzip_input.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The stream's decompressed bytes, or the error.
struct Decompressed {
    std::string bytes;
    std::string error;
};

Decompressed decompress(const std::string& path) {
    Decompressed result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    GzipInput input(fd);
    for (;;) {
        const void* block = nullptr;
        const ssize_t got = input.read(&block);
        if (got < 0) {
            result.error = input.error();
            break;
        }
        if (got == 0) {
            break;
        }
        result.bytes.append(static_cast<const char*>(block), static_cast<size_t>(got));
    }
    ::close(fd);
    return result;
}

// Runs a shell command that makes files in the directory.
void make(const TempDir& temp, const std::string& command) {
    const std::string full = "cd '" + temp.path() + "' && " + command;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
}

// Makes "plain": text whose compressed form spans more than one block of
// input, and which spans several blocks of output.
void makePlain(const TempDir& temp) {
    make(temp, "head -c 1500000 /dev/urandom | base64 > plain");
}

std::string contentOf(const TempDir& temp, const std::string& name) {
    std::ifstream in(temp.file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GzipInput, DecompressesOneMemberOrSeveral) {
    const TempDir temp("mervex-gzip");
    makePlain(temp);
    const std::string text = contentOf(temp, "plain");
    make(temp, "gzip -1 -c plain > one.gz && head -c 1000000 plain | gzip -1 -c > two.gz && "
               "tail -c +1000001 plain | gzip -1 -c >> two.gz && : | gzip -c > empty.gz && "
               "cp one.gz padded.gz && head -c 3000 /dev/zero >> padded.gz");
    // Zeros after the last member are padding.
    for (const char* name : {"one.gz", "two.gz", "padded.gz"}) {
        SCOPED_TRACE(name);
        const Decompressed result = decompress(temp.file(name));
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.bytes == text) << result.bytes.size() << " bytes";
    }
    const Decompressed empty = decompress(temp.file("empty.gz"));
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.bytes, "");
}

TEST(GzipInput, RefusesWhatIsNotAWholeGzipStream) {
    const TempDir temp("mervex-gzip");
    makePlain(temp);
    make(temp, "gzip -1 -c plain > good.gz");
    const size_t size = contentOf(temp, "good.gz").size();
    struct Case {
        const char* name;
        std::string command;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not compressed", "cp plain bad", "the backup is not gzip-compressed data"},
        {"empty file", ": > bad", "the backup is truncated"},
        {"truncated", "head -c " + std::to_string(size / 2) + " good.gz > bad",
         "the backup is truncated"},
        {"trailer cut off", "head -c " + std::to_string(size - 4) + " good.gz > bad",
         "the backup is truncated"},
        // The last eight bytes are the CRC and the size: a changed CRC.
        {"wrong checksum",
         "cp good.gz bad && printf '\\377' | dd of=bad bs=1 seek=" + std::to_string(size - 8) +
             " conv=notrunc status=none",
         "the backup's checksum is wrong"},
        {"data after the last member",
         "cp good.gz bad && head -c 100 /dev/zero >> bad && printf 'data' >> bad",
         "the backup has data after its end"},
        // A second member's header, then a deflate block of the reserved
        // type 3.
        {"damaged second member",
         "cp good.gz bad && printf '\\037\\213\\010\\000\\000\\000\\000\\000\\000\\003"
         "\\377\\377\\377\\377' >> bad",
         "the backup is not gzip-compressed data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(temp, c.command);
        EXPECT_EQ(decompress(temp.file("bad")).error, c.error);
    }
}

} // namespace
