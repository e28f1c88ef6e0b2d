// What a replaced file hands on to the new file that takes its place: its extended attributes,
// each with the replaced file's value exactly, also where the new file already carries one of
// that name (one inherited, or left by an earlier step).
#include "abi/extended_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/replacement_files.h"

namespace {

using qvtest::accessControlList;
using qvtest::attributeOf;
using qvtest::kGroupEntry;
using qvtest::kMaskEntry;
using qvtest::kOthersEntry;
using qvtest::kOwnerEntry;
using qvtest::kUserEntry;
constexpr uint32_t kNoId = qvtest::kNoId;
constexpr uint32_t kNobody = 65534;

// A new folder on a file system that keeps user attributes (/tmp, else /dev/shm), removed with
// everything in it; an empty path where none does, with the reason in `why`.
class AttributeFolder {
  public:
    AttributeFolder() {
        for (const char* base : {"/tmp", "/dev/shm"}) {
            std::string pattern = std::string(base) + "/qv_test_xattr_XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr) {
                why += std::string(base) + ": " + std::strerror(errno) + "; ";
                continue;
            }
            const std::string probe = pattern + "/probe";
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const bool kept = fd >= 0 && fsetxattr(fd, "user.probe", "p", 1, 0) == 0;
            why += std::string(base) + ": " + std::strerror(errno) + "; ";
            if (fd >= 0) {
                close(fd);
            }
            unlink(probe.c_str());
            if (kept) {
                path = pattern;
                return;
            }
            rmdir(pattern.c_str());
        }
    }
    ~AttributeFolder() {
        if (!path.empty()) {
            std::system(("rm -rf '" + path + "'").c_str());
        }
    }
    AttributeFolder(const AttributeFolder&) = delete;
    AttributeFolder& operator=(const AttributeFolder&) = delete;

    std::string path;
    std::string why;
};

struct Attribute {
    const char* name;
    std::string value;
};

// The replaced file's value of each attribute wins over the one the new file carried: a shorter
// value, an empty one, a value the new file did not have, and an access control list, each given
// exactly. Attributes of the new file that the replaced file does not have are not its to take.
TEST(ExtendedAttributes, TheNewFileTakesTheReplacedFilesValueOfAnAttributeItAlreadyCarries) {
    AttributeFolder folder;
    if (folder.path.empty()) {
        GTEST_SKIP() << "no folder here keeps user attributes: " << folder.why;
    }
    const std::string readOnly = accessControlList({{kOwnerEntry, 6, kNoId},
                                                    {kUserEntry, 4, kNobody},
                                                    {kGroupEntry, 4, kNoId},
                                                    {kMaskEntry, 4, kNoId},
                                                    {kOthersEntry, 0, kNoId}});
    const std::string readWrite = accessControlList({{kOwnerEntry, 6, kNoId},
                                                     {kUserEntry, 6, kNobody},
                                                     {kGroupEntry, 4, kNoId},
                                                     {kMaskEntry, 6, kNoId},
                                                     {kOthersEntry, 0, kNoId}});
    const struct {
        const char* what;
        std::vector<Attribute> replaced;
        std::vector<Attribute> carried;  // by the new file before the copy
        std::vector<Attribute> expected;
        bool listChanged;
    } cases[] = {
        {"a shorter value",
         {{"user.note", "calibrated 2026-03"}},
         {{"user.note", "inherited from an earlier step, longer"}},
         {{"user.note", "calibrated 2026-03"}},
         false},
        {"an empty value", {{"user.empty", ""}}, {{"user.empty", "x"}}, {{"user.empty", ""}}, false},
        {"a longer value", {{"user.note", "a value longer than it was"}}, {{"user.note", "short"}},
         {{"user.note", "a value longer than it was"}}, false},
        {"one carried, one new",
         {{"user.a", "1"}, {"user.b", "2"}},
         {{"user.b", "old"}},
         {{"user.a", "1"}, {"user.b", "2"}},
         false},
        {"the new file's own attribute stays",
         {{"user.a", "1"}},
         {{"user.own", "kept"}},
         {{"user.a", "1"}, {"user.own", "kept"}},
         false},
        {"an access control list over another",
         {{"system.posix_acl_access", readOnly}, {"user.note", "n"}},
         {{"system.posix_acl_access", readWrite}, {"user.note", "m"}},
         {{"system.posix_acl_access", readOnly}, {"user.note", "n"}},
         true},
    };
    for (const auto& c : cases) {
        const std::string from = folder.path + "/doc.json";
        const std::string to = folder.path + "/new.json";
        unlink(from.c_str());
        unlink(to.c_str());
        const int replaced = open(from.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        const int made = open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(replaced, 0) << c.what;
        ASSERT_GE(made, 0) << c.what;
        bool kept = true;
        for (const Attribute& a : c.replaced) {
            kept = kept && fsetxattr(replaced, a.name, a.value.data(), a.value.size(), 0) == 0;
        }
        for (const Attribute& a : c.carried) {
            kept = kept && fsetxattr(made, a.name, a.value.data(), a.value.size(), 0) == 0;
        }
        if (!kept) {
            const std::string reason = std::strerror(errno);
            close(replaced);
            close(made);
            std::printf("Not run: %s (%s here: %s).\n", c.what, folder.path.c_str(), reason.c_str());
            continue;
        }
        EXPECT_EQ(qvfile::detail::copyExtendedAttributes(replaced, made, qvfile::detail::AttributesPart::kBeforeText),
                  c.listChanged)
            << c.what;
        close(replaced);
        close(made);
        for (const Attribute& a : c.expected) {
            EXPECT_EQ(attributeOf(to, a.name), a.value) << c.what << ": " << a.name;
        }
    }
}

// The part after the text hands on the capabilities alone: whatever else the new file carries
// by then stays as the part before the text left it.
TEST(ExtendedAttributes, ThePartAfterTheTextLeavesOtherAttributesAlone) {
    AttributeFolder folder;
    if (folder.path.empty()) {
        GTEST_SKIP() << "no folder here keeps user attributes: " << folder.why;
    }
    const std::string from = folder.path + "/doc.json";
    const std::string to = folder.path + "/new.json";
    const int replaced = open(from.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    const int made = open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(replaced, 0);
    ASSERT_GE(made, 0);
    ASSERT_EQ(fsetxattr(replaced, "user.note", "replaced", 8, 0), 0);
    ASSERT_EQ(fsetxattr(made, "user.note", "new", 3, 0), 0);
    EXPECT_FALSE(
        qvfile::detail::copyExtendedAttributes(replaced, made, qvfile::detail::AttributesPart::kAfterText));
    close(replaced);
    close(made);
    EXPECT_EQ(attributeOf(to, "user.note"), "new");
}

// An access control list the new file got from its folder's default, where the replaced file had
// none, is taken off before the text goes in, and the copy says the list changed (the mode's group
// rights are the list's mask until then). Where the new file has no list, nothing changed.
TEST(ExtendedAttributes, AListFromTheFoldersDefaultIsTakenOffWhereTheReplacedFileHadNone) {
    AttributeFolder folder;
    if (folder.path.empty()) {
        GTEST_SKIP() << "no folder here keeps user attributes: " << folder.why;
    }
    const std::string shared = folder.path + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    const std::string folderDefault = accessControlList({{kOwnerEntry, 7, kNoId},
                                                         {kUserEntry, 6, kNobody},
                                                         {kGroupEntry, 5, kNoId},
                                                         {kMaskEntry, 7, kNoId},
                                                         {kOthersEntry, 0, kNoId}});
    if (setxattr(shared.c_str(), "system.posix_acl_default", folderDefault.data(), folderDefault.size(),
                 0) != 0) {
        GTEST_SKIP() << "no default access control list here: " << std::strerror(errno);
    }
    const std::string from = folder.path + "/doc.json";
    const int replaced = open(from.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(replaced, 0);
    ASSERT_EQ(attributeOf(from, "system.posix_acl_access"), "(none)");
    for (const bool inherited : {true, false}) {
        const std::string to = (inherited ? shared : folder.path) + "/new.json";
        const int made = open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(made, 0);
        ASSERT_EQ(attributeOf(to, "system.posix_acl_access") != "(none)", inherited)
            << "the folder's default did not give the new file a list";
        EXPECT_EQ(
            qvfile::detail::copyExtendedAttributes(replaced, made, qvfile::detail::AttributesPart::kBeforeText),
            inherited)
            << (inherited ? "a list taken off" : "no list to take off");
        close(made);
        EXPECT_EQ(attributeOf(to, "system.posix_acl_access"), "(none)");
    }
    close(replaced);
}

}  // namespace
