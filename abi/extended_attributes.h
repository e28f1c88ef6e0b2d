// The extended attributes, access control list included, that a replaced file hands on to the
// file that takes its place.
#pragma once

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qvfile {
namespace detail {

// The value of one extended attribute, or false where it cannot be read.
inline bool attributeValue(int descriptor, const char* name, std::vector<char>& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(descriptor, name, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<size_t>(size));
        const ssize_t got = ::fgetxattr(descriptor, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    return false;
}

// The names of a file's extended attributes, one after another, each ended by a NUL.
inline bool attributeNames(int descriptor, std::vector<char>& names) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
        if (size <= 0) {
            names.clear();
            return size == 0;
        }
        names.resize(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(descriptor, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    return false;
}

// The POSIX access control list of a file, kept as an extended attribute.
constexpr const char* kAccessControlList = "system.posix_acl_access";

// A file's capabilities, which the system takes off at every write of the file.
constexpr const char* kCapabilities = "security.capability";

// Which of the replaced file's extended attributes a copy hands on: all but the capabilities,
// given before the text so that the new file is no more open than the replaced one while it
// fills; the capabilities, given after the text, whose write would take them off again.
enum class AttributesPart { kBeforeText, kAfterText };

// Gives the new file `to` the extended attributes of the replaced file `from` that `part` names,
// its access control list included, each where the process may read it there and set it here, as
// the owner and group are kept: one it may not is left out, the rest kept. An access control list
// that the folder's default gave the new file is taken off again where the replaced file's list
// was not set in its place (it had none, or it could not be set), so that no list the replaced
// file did not have opens the new one. Answers whether the new file's access control list was set
// or taken off, which changes its mode's group rights to the list's mask.
inline bool copyExtendedAttributes(int from, int to, AttributesPart part) {
    std::vector<char> names;
    if (!attributeNames(from, names)) {
        names.clear();
        if (part == AttributesPart::kAfterText) {
            return false;
        }
    }
    bool listChanged = false;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if ((std::strcmp(name, kCapabilities) == 0) != (part == AttributesPart::kAfterText)) {
            continue;
        }
        if (attributeValue(from, name, value) && ::fsetxattr(to, name, value.data(), value.size(), 0) == 0) {
            listChanged = listChanged || std::strcmp(name, kAccessControlList) == 0;
        }
    }
    if (part == AttributesPart::kBeforeText && !listChanged &&
        ::fgetxattr(to, kAccessControlList, nullptr, 0) >= 0 && ::fremovexattr(to, kAccessControlList) == 0) {
        listChanged = true;
    }
    return listChanged;
}

}  // namespace detail
}  // namespace qvfile
