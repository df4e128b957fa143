#include "host/output_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_files.h"

namespace {

using testing_support::put;
using testing_support::slurp;
using testing_support::TempDir;

namespace fs = std::filesystem;
using testing::HasSubstr;

std::unique_ptr<host::OutputFile> openOrFail(const std::string& path) {
    auto opened = host::OutputFile::open(path, "the test file");
    if (auto* e = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *e;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

TEST(OutputFile, WritesNewFilesReplacesOldOnesKeepingTheirModeAndWritesThroughLinks) {
    TempDir dir("output-file");
    auto fresh = openOrFail(dir / "new.txt");
    ASSERT_TRUE(fresh);
    fresh->stream() << "one";
    EXPECT_FALSE(fs::exists(dir / "new.txt"));  // nothing shows until it is whole
    EXPECT_EQ(fresh->commit(), std::nullopt);
    EXPECT_EQ(slurp(dir / "new.txt"), "one");

    put(dir / "old.txt", "old", 0640);
    auto old = openOrFail(dir / "old.txt");
    old->stream() << "replaced";
    EXPECT_EQ(old->commit(), std::nullopt);
    EXPECT_EQ(slurp(dir / "old.txt"), "replaced");
    EXPECT_EQ(fs::status(dir / "old.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A link stays a link; its target gets the text, also through a relative chain.
    fs::create_symlink("old.txt", dir / "link1");
    fs::create_symlink(dir / "link1", dir / "link2");
    auto linked = openOrFail(dir / "link2");
    linked->stream() << "through";
    EXPECT_EQ(linked->commit(), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir / "link1"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_EQ(slurp(dir / "old.txt"), "through");

    // Discarded, or dropped unfinished: the target stays as it was.
    openOrFail(dir / "old.txt")->stream() << "lost";
    auto dropped = openOrFail(dir / "old.txt");
    dropped->stream() << "lost too";
    dropped->discard();
    EXPECT_EQ(slurp(dir / "old.txt"), "through");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link1", "link2", "new.txt", "old.txt"}));
}

TEST(OutputFile, RefusesAnythingButARegularFileOrANewNameInAFolder) {
    TempDir dir("output-file");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    put(dir / "readonly", "keep", 0444);
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    fs::create_symlink("fifo", dir / "tofifo");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo", "it is a FIFO"},
        {"tofifo", "it is a FIFO"},
        {"sock", "it is a socket"},
        {"folder", "it is a folder"},
        {"readonly", "the file is read-only"},
        {"loop1", "its symlinks loop"},
        {"missing/x.svg", "the folder " + (dir / "missing") + " does not exist"},
    };
    // A device node, as only the superuser can make one (it is the system's /dev/null).
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({"null", "it is a character device"});
    for (const auto& [name, why] : cases) {
        auto opened = host::OutputFile::open(dir / name, "the test file");
        ASSERT_EQ(opened.index(), 1u) << name;
        EXPECT_THAT(std::get<1>(opened), HasSubstr(why)) << name;
        EXPECT_THAT(std::get<1>(opened), HasSubstr("choose another path")) << name;
    }
    ::close(sock);
    EXPECT_EQ(slurp(dir / "readonly"), "keep");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A write that fails half way (here the file size limit, as a full disk would) leaves the
// target as it was and no part of the new file anywhere.
TEST(OutputFile, AFailedWriteLeavesTheTargetAsItWas) {
    TempDir dir("output-file");
    put(dir / "t.txt", "before");
    auto file = openOrFail(dir / "t.txt");
    ASSERT_TRUE(file);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    file->stream() << std::string(100'000, 'x');
    const auto error = file->commit();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr("File too large"));
    EXPECT_THAT(*error, HasSubstr("the file was not written"));
    EXPECT_EQ(slurp(dir / "t.txt"), "before");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"t.txt"});
}

}  // namespace
