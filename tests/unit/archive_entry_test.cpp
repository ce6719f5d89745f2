/*
 * Checks extract_archive_entry against archives built in memory with libarchive's writer.
 * make_archive turns a list of TestEntry values into a zip or an xz-packed pax tar, rule_for makes
 * a rule that matches entries through is_tool_entry_name, and extract runs the extraction into an
 * anonymous file and reads it back. The tests cover which names match, which entry is taken, the
 * prefix of each error and the size bounds.
 */
#include "infrastructure/install/archive_entry.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace vexa {
namespace {

struct TestEntry {
    enum Kind { file, folder, symlink, hardlink };
    std::string name;
    Kind kind;
    std::string data;
    std::string link;
};

TestEntry file(std::string name, std::string data) {
    return {std::move(name), TestEntry::file, std::move(data), ""};
}
TestEntry folder(std::string name) { return {std::move(name), TestEntry::folder, "", ""}; }
TestEntry symlink_to(std::string name, std::string target) {
    return {std::move(name), TestEntry::symlink, "", std::move(target)};
}
TestEntry hardlink_to(std::string name, std::string target) {
    return {std::move(name), TestEntry::hardlink, "", std::move(target)};
}

// A fixed seed gives the same bytes on every run.
std::string noise(std::size_t size) {
    std::string bytes(size, 0);
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Builds an archive in memory with libarchive's writer.
std::string make_archive(ArchiveFormat format, const std::vector<TestEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (format == ArchiveFormat::zip) {
        archive_write_set_format_zip(writer.get());
    } else {
        archive_write_set_format_pax_restricted(writer.get());
        archive_write_add_filter_xz(writer.get());
        archive_write_set_filter_option(writer.get(), "xz", "compression-level", "1");
    }
    // The whole archive must fit in this 4 MiB buffer; used receives the number of bytes written.
    std::vector<char> buffer(4 << 20);
    size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        switch (e.kind) {
            case TestEntry::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case TestEntry::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TestEntry::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case TestEntry::hardlink:
                // A hard link goes out as a regular-file header naming its target, with no data of
                // its own.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.link.c_str());
                break;
        }
        // Every entry, links and folders included, gets 0755.
        archive_entry_set_perm(entry.get(), 0755);
        EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << e.name;
        // Folders and links carry no data, which matches their zero size in the header.
        if (!e.data.empty()) archive_write_data(writer.get(), e.data.data(), e.data.size());
    }
    archive_write_close(writer.get());
    return std::string(buffer.data(), used);
}

// tool is captured by value because the matcher outlives this call; the default entry cap is 1 MiB
// and the scan cap 64 MiB.
ArchiveEntryRule rule_for(ArchiveFormat format, std::string tool, std::uint64_t max_entry = 1 << 20) {
    return ArchiveEntryRule{
        .format = format,
        .matches = [tool](std::string_view name) { return is_tool_entry_name(name, tool); },
        .wanted = "bin/" + tool,
        .entry_error_prefix = "读取条目失败: ",
        .max_entry_bytes = max_entry,
        .max_scanned_bytes = 64 << 20,
    };
}

// Extracts into an anonymous temporary file and reads it back.
tl::expected<std::string, std::string> extract(const std::string& bytes, const ArchiveEntryRule& rule) {
    // tmpfile gives a file with no name that goes away when closed, so nothing is left behind.
    std::unique_ptr<FILE, decltype(&fclose)> out(tmpfile(), fclose);
    int fd = fileno(out.get());
    auto done = extract_archive_entry(bytes, rule, fd);
    if (!done) return tl::unexpected(done.error());
    std::string content;
    char chunk[4096];
    for (off_t at = 0;;) {
        // pread reads from offset 0 whatever file position the extraction left; the loop ends at
        // end of file or on an error.
        ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got <= 0) break;
        content.append(chunk, static_cast<size_t>(got));
        at += got;
    }
    return content;
}

TEST(ArchiveEntryRules, MatchTheToolByName) {
    struct Case {
        const char* name;
        bool match;
    };
    // The table asserts that case is ignored, either slash separates, the last part must be the
    // tool name exactly, and any parent must be a folder named bin at some depth; a trailing slash
    // or an empty name never matches.
    const Case cases[] = {
        {"deno", true},          {"DENO", true},
        {"bin/deno", true},      {"bin\\deno", true},
        {"x/y/bin/deno", true},  {"deno-x86_64/deno", false},
        {"bin/deno.sig", false}, {"bin/deno/", false},
        {"xbin/deno", false},    {"", false},
        {"/bin/deno", true},     {"bin/denox", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_tool_entry_name(c.name, "deno"), c.match) << c.name;
}

TEST(ArchiveEntryRules, TakesTheFirstRegularFileAndPassesOverLinks) {
    for (auto format : {ArchiveFormat::zip, ArchiveFormat::tar_xz}) {
        // The symlink and hard link use the tool's path but are not regular files, and ffmpeg.sig
        // only starts with the name, so the first regular match is pkg/bin/ffmpeg, ahead of
        // later/bin/ffmpeg.
        std::vector<TestEntry> entries = {
            folder("pkg/"),
            folder("pkg/bin/"),
            symlink_to("pkg/bin/ffmpeg", "/etc/passwd"),
            file("pkg/bin/ffprobe", "probe"),
            file("pkg/bin/ffmpeg.sig", "sig"),
            file("pkg/bin/ffmpeg", "real tool"),
            file("later/bin/ffmpeg", "second"),
        };
        // Zip has no hard links; tar does.
        if (format == ArchiveFormat::tar_xz)
            entries.insert(entries.begin() + 2, hardlink_to("pkg/bin/ffmpeg", "pkg/bin/ffprobe"));
        auto content = extract(make_archive(format, entries), rule_for(format, "ffmpeg"));
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(*content, "real tool");
    }
}

TEST(ArchiveEntryRules, ReportsWhatWentWrong) {
    // Noise hardly shrinks when packed, so the body of this entry spans byte 2000 of the zip.
    auto zip = make_archive(ArchiveFormat::zip, {file("bin/deno", noise(5000))});
    auto tar = make_archive(ArchiveFormat::tar_xz, {file("bin/deno", "x")});
    auto zip_rule = rule_for(ArchiveFormat::zip, "deno");
    auto tar_rule = rule_for(ArchiveFormat::tar_xz, "deno");

    std::string damaged = zip;
    damaged[2000] = static_cast<char>(damaged[2000] ^ 0x55);  // inside the entry's body

    struct Case {
        const char* name;
        std::string bytes;
        const ArchiveEntryRule* rule;
        std::string prefix;
    };
    // Unreadable or wrong-format input gets one prefix, a damaged body another, and a zip with no
    // regular file matching the rule gets the not-found message naming the wanted bin/deno.
    const Case cases[] = {
        {"not an archive", "just some text, no archive at all", &zip_rule, "读取压缩包失败: "},
        {"a zip read as tar.xz", zip, &tar_rule, "读取压缩包失败: "},
        {"a tar.xz read as zip", tar, &zip_rule, "读取压缩包失败: "},
        {"damaged body", damaged, &zip_rule, "解压失败: "},
        {"no match", make_archive(ArchiveFormat::zip, {file("tools/deno", "x")}), &zip_rule,
         "压缩包内未找到 bin/deno"},
        {"only a link matches", make_archive(ArchiveFormat::zip, {symlink_to("deno", "/bin/sh")}), &zip_rule,
         "压缩包内未找到 bin/deno"},
    };
    for (const auto& c : cases) {
        auto content = extract(c.bytes, *c.rule);
        // ASSERT stops the test at the first case that unexpectedly succeeds.
        ASSERT_FALSE(content) << c.name;
        EXPECT_TRUE(content.error().starts_with(c.prefix)) << c.name << ": " << content.error();
    }
}

TEST(ArchiveEntryRules, BoundsWhatIsDecompressed) {
    // Four mebibytes of zeros pack into a few kilobytes.
    std::string bomb = make_archive(ArchiveFormat::tar_xz, {file("bin/ffmpeg", std::string(4 << 20, 0))});
    // The packed archive stays far under both caps, so the failure below can only come from the 4
    // MiB the entry decompresses to.
    ASSERT_LT(bomb.size(), 64u << 10);
    auto content = extract(bomb, rule_for(ArchiveFormat::tar_xz, "ffmpeg", 1 << 20));
    ASSERT_FALSE(content);
    EXPECT_TRUE(content.error().starts_with("解压失败: ")) << content.error();

    auto scan_rule = rule_for(ArchiveFormat::tar_xz, "ffmpeg");
    // The tool itself is four bytes, but 4 MiB of non-matching filler before it must be
    // decompressed to reach it, which exceeds this 1 MiB scan cap.
    scan_rule.max_scanned_bytes = 1 << 20;
    std::string padded = make_archive(ArchiveFormat::tar_xz,
                                      {file("filler", std::string(4 << 20, 0)), file("bin/ffmpeg", "tool")});
    content = extract(padded, scan_rule);
    ASSERT_FALSE(content);
    EXPECT_TRUE(content.error().starts_with("解压失败: ")) << content.error();
}

}  // namespace
}  // namespace vexa
