// Runtime feature toggles: named booleans with defaults built into the driver, which one
// settings file of the installed system (an INI file under /var/local) may override.
//
// SystemSettingsAccessor holds what readers of system settings share: a mutex, the parsed
// settings files and the settings path. A RuntimeToggles reader reads one boolean per
// toggle name from the settings file of one product, parses the file at most once and
// remembers every value it has read. Every reader operation holds the accessor's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/ini_file.h"
#include "support/sync/fork_handled.h"
#include "support/sync/synchronization.h"
#include "support/qvapal/tstatus.h"
#include "support/qvhtl/rbtree.h"

namespace runtime_toggles {

constexpr size_t kPathBufferChars = 4096;  // at most 4095 kept
constexpr size_t kTextFieldChars = 512;    // at most 511 kept

// An ordered map whose nodes come from the platform allocation and hang in the intrusive
// red-black tree. Node types start with their links and provide Key, key(), setKey()
// and compare(); they are plain records, zeroed before setKey.
template <typename Node>
class NodeMap {
  public:
    using Key = typename Node::Key;

    NodeMap() noexcept = default;
    ~NodeMap() { clear(); }
    NodeMap(const NodeMap&) = delete;
    NodeMap& operator=(const NodeMap&) = delete;

    Node* find(Key key) const noexcept {
        const qvhtl::internal::RbNode* at = header_.left;
        while (at != nullptr) {
            const int order = Node::compare(key, asNode(at)->key());
            if (order == 0) {
                // Equal keys sit after each other: the first of them is the one to find.
                const qvhtl::internal::RbNode* before = qvhtl::internal::RbTree::step(&header_, at, 0);
                while (before != nullptr && Node::compare(key, asNode(before)->key()) == 0) {
                    at = before;
                    before = qvhtl::internal::RbTree::step(&header_, at, 0);
                }
                return const_cast<Node*>(asNode(at));
            }
            at = order < 0 ? at->left : at->right;
        }
        return nullptr;
    }

    // A new zeroed node for `key`, linked in; null when memory runs out (-52000 in the status).
    Node* insert(Key key, nQVAPAL000::tStatus& status) noexcept {
        void* block = nQVAPAL000::allocate(sizeof(Node), status);
        if (block == nullptr) {
            return nullptr;
        }
        std::memset(block, 0, sizeof(Node));
        Node* node = static_cast<Node*>(block);
        node->setKey(key);
        qvhtl::internal::RbTree::insert(&header_, &node->links, &less, nullptr);
        ++count_;
        return node;
    }

    void erase(Node* node) noexcept {
        qvhtl::internal::RbTree::erase(&node->links);
        nQVAPAL000::deallocate(node);
        --count_;
    }

    void clear() noexcept {
        qvhtl::internal::RbTree::clear(&header_);
        count_ = 0;
    }

    Node* first() const noexcept { return next(nullptr); }
    // The node after `node` (the first one for null), or null.
    Node* next(const Node* node) const noexcept {
        return const_cast<Node*>(
            asNode(qvhtl::internal::RbTree::step(&header_, node != nullptr ? &node->links : nullptr, 1)));
    }
    size_t size() const noexcept { return count_; }

  private:
    static const Node* asNode(const qvhtl::internal::RbNode* links) noexcept {
        return reinterpret_cast<const Node*>(links);
    }
    static bool less(const qvhtl::internal::RbNode* node, const qvhtl::internal::RbNode* other,
                     void*) noexcept {
        return Node::compare(asNode(node)->key(), asNode(other)->key()) < 0;
    }

    qvhtl::internal::RbNode header_{0, nullptr, nullptr};
    size_t count_ = 0;
};

// Byte order of NUL-terminated texts.
inline int compareBytes(const char* a, const char* b) noexcept {
    const int order = std::strcmp(a, b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Settings path -> the file parsed from it; the readers own these files.
struct LoadedFileNode {
    using Key = const char*;
    qvhtl::internal::RbNode links;
    char path[kPathBufferChars];
    IniFile* file;

    Key key() const noexcept { return path; }
    void setKey(Key text) noexcept { std::memcpy(path, text, strnlen(text, sizeof path - 1)); }
    static int compare(Key a, Key b) noexcept { return compareBytes(a, b); }
};

// Reader -> the file it reads.
struct FileReaderNode {
    using Key = const void*;
    qvhtl::internal::RbNode links;
    const void* reader;
    IniFile* file;

    Key key() const noexcept { return reader; }
    void setKey(Key address) noexcept { reader = address; }
    static int compare(Key a, Key b) noexcept {
        const auto x = reinterpret_cast<uintptr_t>(a);
        const auto y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

// Toggle name (case counts) -> the value read or set.
struct CachedToggleNode {
    using Key = const char*;
    qvhtl::internal::RbNode links;
    char name[kTextFieldChars];
    bool value;

    Key key() const noexcept { return name; }
    void setKey(Key text) noexcept { std::memcpy(name, text, strnlen(text, sizeof name - 1)); }
    static int compare(Key a, Key b) noexcept { return compareBytes(a, b); }
};

using LoadedFiles = NodeMap<LoadedFileNode>;
using FileReaders = NodeMap<FileReaderNode>;
using ToggleCache = NodeMap<CachedToggleNode>;

class iSystemSettingsAccessor {
  public:
    virtual ~iSystemSettingsAccessor();
    virtual nQVAPAL000::tMutex* mutex() noexcept = 0;
    virtual LoadedFiles& loadedFiles() noexcept = 0;
    virtual FileReaders& fileReaders() noexcept = 0;
    virtual char* settingsPath() noexcept = 0;
    virtual const nQVAPAL000::tStatus& status() const noexcept = 0;
};

// Once every toggle a process asks was read, its mutex only guards reads of the cache: a child
// made by fork makes it anew (support/sync/fork_handled.h).
class SystemSettingsAccessor : public iSystemSettingsAccessor, private qvapal::ForkHandled {
  public:
    // Who may meet the accessor after a fork: `kForAnyThread` joins the library's fork list, so
    // that a child made by fork finds its mutex free; `kForThisCallOnly`, for an accessor that
    // lives on one call's stack, stays off it: the child never has that call's thread, and a
    // node of the list on a stack that is gone in the child would be followed there.
    enum class Reach { kForAnyThread, kForThisCallOnly };
    // Creates the mutex; an error already in `status`, or one from making the mutex,
    // becomes the accessor's own status.
    explicit SystemSettingsAccessor(nQVAPAL000::tStatus& status,
                                    Reach reach = Reach::kForAnyThread) noexcept;
    ~SystemSettingsAccessor() override;
    SystemSettingsAccessor(const SystemSettingsAccessor&) = delete;
    SystemSettingsAccessor& operator=(const SystemSettingsAccessor&) = delete;

    nQVAPAL000::tMutex* mutex() noexcept override { return mutex_; }
    LoadedFiles& loadedFiles() noexcept override { return loadedFiles_; }
    FileReaders& fileReaders() noexcept override { return fileReaders_; }
    char* settingsPath() noexcept override { return settingsPath_; }
    const nQVAPAL000::tStatus& status() const noexcept override { return status_; }

  private:
    void childAfterFork() noexcept override;

    nQVAPAL000::tMutex* mutex_ = nullptr;
    LoadedFiles loadedFiles_;
    FileReaders fileReaders_;
    char settingsPath_[kPathBufferChars] = {};
    nQVAPAL000::tStatus status_;
};

template <typename Value, typename Default, unsigned long Reserved>
class iRuntimeToggles {
  public:
    virtual ~iRuntimeToggles() = default;
    virtual void isEnabled(const char* name, Default defaultValue, Value& out,
                           nQVAPAL000::tStatus& status) noexcept = 0;
    virtual void setValue(const char* name, Value value, nQVAPAL000::tStatus& status) noexcept = 0;
    virtual void reload(nQVAPAL000::tStatus& status) noexcept = 0;
    virtual void load(nQVAPAL000::tStatus& status) noexcept = 0;
    virtual void forget(nQVAPAL000::tStatus& status) noexcept = 0;
};

template <typename Value, typename Default, unsigned long Reserved>
class RuntimeToggles;

// The boolean reader; the only form this system uses.
template <>
class RuntimeToggles<bool, bool, 6ul> final : public iRuntimeToggles<bool, bool, 6ul> {
  public:
    // Reads "<base folder>/velmora/systemsettings/<product word>_features.ini"; the base
    // folder is the install root followed by "/var/local" unless one is given.
    RuntimeToggles(const char* productWord, iSystemSettingsAccessor* accessor, nQVAPAL000::tStatus& status,
                   const char* baseFolder = nullptr) noexcept;
    ~RuntimeToggles() override;
    RuntimeToggles(const RuntimeToggles&) = delete;
    RuntimeToggles& operator=(const RuntimeToggles&) = delete;

    // `out` receives the file's value or the default; errors go to the status.
    void isEnabled(const char* name, bool defaultValue, bool& out,
                   nQVAPAL000::tStatus& status) noexcept override;
    // The cache holds `value` for the name from now on.
    void setValue(const char* name, bool value, nQVAPAL000::tStatus& status) noexcept override;
    // Forgets the cache and the parsed file and parses the file again.
    void reload(nQVAPAL000::tStatus& status) noexcept override;
    // Parses the file unless it was parsed already.
    void load(nQVAPAL000::tStatus& status) noexcept override;
    // Forgets the cache and the parsed file.
    void forget(nQVAPAL000::tStatus& status) noexcept override;

    const nQVAPAL000::tStatus& status() const noexcept { return status_; }

  private:
    class Lock;

    void composeSettingsPath(nQVAPAL000::tStatus& status) noexcept;
    void loadSettings(nQVAPAL000::tStatus& status) noexcept;
    // The parsed settings file this object reads, or null when none is held.
    LoadedFileNode* loadedSettingsFile() noexcept;
    void forgetSettingsFile() noexcept;
    void releaseSettingsFile() noexcept;
    void remember(const char* name, bool value, nQVAPAL000::tStatus& status) noexcept;

    char productWord_[kTextFieldChars] = {};
    char fileName_[kTextFieldChars] = {};
    char makerFolder_[kTextFieldChars] = {};
    char baseFolder_[kPathBufferChars] = {};
    iSystemSettingsAccessor* accessor_;
    ToggleCache cache_;
    nQVAPAL000::tStatus status_;
};

}  // namespace runtime_toggles
