/*
 * Answers named on/off toggles from an ini file, with a cache in each toggle object. The accessor
 * holds what its objects share: the mutex, the settings path, the loaded files and the list of
 * which object reads which file. A query looks in the cache, then loads the file if it is not yet
 * loaded, reads the toggle's section and caches the answer. Public operations take the accessor's
 * mutex, and the private steps they call expect it to be held. An object whose own status holds an
 * error does nothing.
 */
#include "support/runtime_toggles.h"

#include <new>

#include "support/install_root.h"
#include "support/sync/cancellation.h"
#include "support/qvapal/text.h"

namespace runtime_toggles {
namespace {

// Locations of this unit's reports name the reader's own unit.
constexpr const char* kSiteFile = "RuntimeToggles";
// These numbers go into the reports and tell apart checks that raise the same code, such as a
// missing name and a missing path.
constexpr uint64_t kLineAccessor = 335;
constexpr uint64_t kLineCallerStatus = 630;
constexpr uint64_t kLineAccessorToCaller = 634;
constexpr uint64_t kLineAccessorToOwn = 635;
constexpr uint64_t kLineValueBlank = 1074;
constexpr uint64_t kLineNoValueKey = 1227;
constexpr uint64_t kLineNoIniFile = 1232;
constexpr uint64_t kLineNoName = 1237;
constexpr uint64_t kLineLoadFailed = 1286;
constexpr uint64_t kLineComposePath = 1530;

constexpr const char* kFileName = "features.ini";
constexpr const char* kMakerFolder = "velmora";
constexpr const char* kBaseFolder = "/var/local";
constexpr const char* kValueKey = "Value";

bool raiseAt(nQVAPAL000::tStatus& status, int64_t code, uint64_t line) noexcept {
    return status.setCode(code, qverr::kComponent, kSiteFile, line);
}

void append(char* buffer, const char* text, size_t size) noexcept {
    // The status is dropped, so callers do not learn when a text did not fit.
    nQVAPAL000::tStatus untouched;
    nQVAPAL000::appendString(buffer, text, size, untouched);
}

// A toggle name as the cache keeps it: at most 511 characters.
struct CutName {
    // The member initializer zeroes the text before this body runs, so the append starts from an
    // empty string. Names that agree in their first 511 characters share one cache entry.
    explicit CutName(const char* name) noexcept { append(text, name, sizeof text); }
    char text[kTextFieldChars] = {};
};

}  // namespace

iSystemSettingsAccessor::~iSystemSettingsAccessor() = default;

SystemSettingsAccessor::SystemSettingsAccessor(nQVAPAL000::tStatus& status, Reach reach) noexcept {
    // The constructor is noexcept, so an escaping bad_alloc would end the process; it becomes a
    // status error instead.
    try {
        nQVAPAL000::tMutex::create(mutex_, status);
    } catch (const std::bad_alloc&) {
        nQVAPAL000::raise(status, qvapalerr_memoryFull, nQVAPAL000::site::kAllocate);
    }
    if (status.isError()) {
        // Keeps the error in the accessor as well, so that toggle objects created on it later can
        // see it.
        raiseAt(status_, status.code, kLineAccessor);
    }
    if (reach == Reach::kForAnyThread) {
        joinForkList();
    }
}

void SystemSettingsAccessor::childAfterFork() noexcept {
    // After a fork only the calling thread exists in the child. A mutex held by another thread at
    // that moment would stay locked for good, so it is made anew. It is null when its creation
    // failed.
    if (mutex_ != nullptr) {
        mutex_->remakeInChild();
    }
}

SystemSettingsAccessor::~SystemSettingsAccessor() {
    // Leaving the list comes first, so that a fork no longer reaches a mutex about to be
    // destroyed.
    leaveForkList();
    // Files that a failed reader could not release are not left behind.
    for (LoadedFileNode* node = loadedFiles_.first(); node != nullptr; node = loadedFiles_.next(node)) {
        // Files are destroyed through their nodes, so this has to happen before the list is
        // cleared and the pointers are gone.
        IniFile::destroy(node->file);
    }
    loadedFiles_.clear();
    fileReaders_.clear();
    nQVAPAL000::tMutex::destroy(mutex_);
}

// Holds the accessor's mutex for one operation.
class RuntimeToggles<bool, bool, 6ul>::Lock {
  public:
    explicit Lock(iSystemSettingsAccessor* accessor) noexcept : mutex_(accessor->mutex()) {
        nQVAPAL000::tMutex::lock(mutex_);
    }
    ~Lock() { nQVAPAL000::tMutex::unlock(mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    nQVAPAL000::tMutex* mutex_;
};

RuntimeToggles<bool, bool, 6ul>::RuntimeToggles(const char* productWord, iSystemSettingsAccessor* accessor,
                                                nQVAPAL000::tStatus& status, const char* baseFolder) noexcept
    : accessor_(accessor) {
    if (!status_.isError()) {
        if (baseFolder != nullptr) {
            // A given base folder replaces both the installation root and the built-in folder; the
            // root is not put in front of it.
            append(baseFolder_, baseFolder, sizeof baseFolder_);
        } else {
            append(baseFolder_, qvsysq::installRoot(), sizeof baseFolder_);
            append(baseFolder_, kBaseFolder, sizeof baseFolder_);
        }
    }
    append(productWord_, productWord, sizeof productWord_);
    append(fileName_, kFileName, sizeof fileName_);
    append(makerFolder_, kMakerFolder, sizeof makerFolder_);
    if (status.isError()) {
        // The caller's earlier error also disables this object, while an accessor's error is
        // raised in both statuses.
        raiseAt(status_, status.code, kLineCallerStatus);
    } else if (accessor_ == nullptr || accessor_->status().isError()) {
        const int64_t code = accessor_ != nullptr ? accessor_->status().code : qvapalerr_invalidParameter;
        raiseAt(status, code, kLineAccessorToCaller);
        raiseAt(status_, code, kLineAccessorToOwn);
    }
}

RuntimeToggles<bool, bool, 6ul>::~RuntimeToggles() {
    // With an error the accessor may be null, so nothing may be released through it.
    if (!status_.isError()) {
        releaseSettingsFile();
    }
    cache_.clear();
}

void RuntimeToggles<bool, bool, 6ul>::composeSettingsPath(nQVAPAL000::tStatus& status) noexcept {
    char* path = accessor_->settingsPath();
    if (path == nullptr || fileName_[0] == '\0') {
        raiseAt(status, qvapalerr_invalidParameter, kLineComposePath);
        return;
    }
    // This appends, so the buffer has to be empty, which loadSettings checks before calling. With
    // an empty root and the product word "app" the result is
    // "/var/local/velmora/systemsettings/app_features.ini"; without a product word the end is
    // "systemsettings_features.ini".
    append(path, baseFolder_, kPathBufferChars);
    if (makerFolder_[0] != '\0') {
        append(path, "/", kPathBufferChars);
        append(path, makerFolder_, kPathBufferChars);
    }
    append(path, "/", kPathBufferChars);
    append(path, "systemsettings", kPathBufferChars);
    if (productWord_[0] != '\0') {
        append(path, "/", kPathBufferChars);
        append(path, productWord_, kPathBufferChars);
    }
    append(path, "_", kPathBufferChars);
    append(path, fileName_, kPathBufferChars);
}

void RuntimeToggles<bool, bool, 6ul>::loadSettings(nQVAPAL000::tStatus& status) noexcept {
    // Reading the settings file passes cancellation points; no unwinding may leave the
    // functions that call this (nor the accessor's mutex held).
    const qvapal::CancellationDeferred deferred;
    char* path = accessor_->settingsPath();
    if (path == nullptr || path[0] == '\0') {
        composeSettingsPath(status);
        if (status.isError()) {
            return;
        }
    }
    LoadedFiles& loaded = accessor_->loadedFiles();
    LoadedFileNode* entry = loaded.find(path);
    // Only the first call for a path reads the file; later calls, also from other objects on this
    // accessor, use the recorded entry.
    if (entry == nullptr) {
        IniFile* file = IniFile::create();
        if (file == nullptr) {
            nQVAPAL000::raise(status, qvapalerr_memoryFull, nQVAPAL000::site::kAllocate);
            return;
        }
        const int result = file->load(path);
        // Recorded whatever the result, so a missing or unreadable file is not looked
        // for again until a reload.
        entry = loaded.insert(path, status);
        if (entry == nullptr) {
            // Without an entry nobody else knows the file, so it is released here.
            IniFile::destroy(file);
            return;
        }
        entry->file = file;
        if (result != 0) {
            // Raised only by the call that did the loading. A later call finds the entry and goes
            // on to look for the key in it.
            raiseAt(status, result, kLineLoadFailed);
        }
    }
    FileReaders& readers = accessor_->fileReaders();
    // Each object registers once. releaseSettingsFile uses these registrations to see whether a
    // file is still in use. After a failed load the object is not registered until a later call
    // succeeds.
    if (!status.isError() && readers.find(this) == nullptr) {
        FileReaderNode* reader = readers.insert(this, status);
        if (reader != nullptr) {
            reader->file = entry->file;
        }
    }
}

void RuntimeToggles<bool, bool, 6ul>::remember(const char* name, bool value,
                                               nQVAPAL000::tStatus& status) noexcept {
    // Both callers make sure the name is not in the cache before they come here.
    CachedToggleNode* node = cache_.insert(CutName(name).text, status);
    if (node != nullptr) {
        node->value = value;
    }
}

void RuntimeToggles<bool, bool, 6ul>::isEnabled(const char* name, bool defaultValue, bool& out,
                                                nQVAPAL000::tStatus& status) noexcept {
    if (status_.isError()) {
        // The output is left untouched here, so the caller must have set it beforehand.
        return;
    }
    out = defaultValue;
    Lock lock(accessor_);
    if (name != nullptr) {
        const CachedToggleNode* cached = cache_.find(CutName(name).text);
        // A hit needs neither the file nor the status. This is also how a value from setValue
        // takes precedence over the file.
        if (cached != nullptr) {
            out = cached->value;
            return;
        }
    }
    loadSettings(status);
    const char* path = accessor_->settingsPath();
    const LoadedFileNode* entry = status.isError() || path == nullptr || path[0] == '\0'
                                      ? nullptr
                                      : accessor_->loadedFiles().find(path);
    if (entry != nullptr) {
        char section[kTextFieldChars] = {};
        // Product word and name are joined without a separator: "app" and "FastPath" give the
        // section "appFastPath", whose key "Value" holds the setting.
        append(section, productWord_, sizeof section);
        append(section, name, sizeof section);
        if (productWord_[0] == '\0' || name == nullptr) {
            raiseAt(status, qvapalerr_invalidParameter, kLineNoName);
        } else if (entry->file == nullptr) {
            raiseAt(status, qvapalerr_softwareFaultAPALInternalUseOnly, kLineNoIniFile);
        } else if (entry->file->hasKey(section, kValueKey) == 0) {
            raiseAt(status, qvapalerr_resourceNotFound, kLineNoValueKey);
        }
        if (!status.isError()) {
            int value = 0;
            if (entry->file->getBoolean(section, kValueKey, &value) == 0) {
                raiseAt(status, qvapalerr_softwareFaultAPALInternalUseOnly, kLineValueBlank);
            }
            // Neither "True" nor "False" reads as false, without an error.
            out = value == 1;
        }
    }
    if (name != nullptr && cache_.find(CutName(name).text) == nullptr) {
        // The cache keeps what a getter answers, which is the default after any error,
        // so an unchanged file gives the same answer on every read.
        nQVAPAL000::tStatus memoryStatus;
        // A status of its own lets the answer be cached even when the query failed; a memory error
        // is merged afterwards.
        remember(name, status.isError() ? defaultValue : out, memoryStatus);
        status.mergeFrom(memoryStatus);
    }
}

void RuntimeToggles<bool, bool, 6ul>::setValue(const char* name, bool value,
                                               nQVAPAL000::tStatus& status) noexcept {
    if (status_.isError() || name == nullptr) {
        return;
    }
    Lock lock(accessor_);
    CachedToggleNode* cached = cache_.find(CutName(name).text);
    if (cached != nullptr) {
        // The old entry is removed so that the new value takes its place. The file is not changed,
        // so the value lasts until forget or reload clears the cache.
        cache_.erase(cached);
    }
    remember(name, value, status);
}

LoadedFileNode* RuntimeToggles<bool, bool, 6ul>::loadedSettingsFile() noexcept {
    const char* path = accessor_->settingsPath();
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    return accessor_->loadedFiles().find(path);
}

void RuntimeToggles<bool, bool, 6ul>::forgetSettingsFile() noexcept {
    LoadedFileNode* entry = loadedSettingsFile();
    if (entry == nullptr) {
        return;
    }
    FileReaders& readers = accessor_->fileReaders();
    for (FileReaderNode* reader = readers.first(); reader != nullptr;) {
        // Fetched before the erase, since an erased node can no longer lead to the next one.
        FileReaderNode* next = readers.next(reader);
        if (reader->file == entry->file) {
            readers.erase(reader);
        }
        reader = next;
    }
    // Readers were matched against this pointer above, so the file goes only after them. Other
    // objects register again on their next load but keep the answers in their own caches.
    IniFile::destroy(entry->file);
    accessor_->loadedFiles().erase(entry);
}

void RuntimeToggles<bool, bool, 6ul>::releaseSettingsFile() noexcept {
    Lock lock(accessor_);
    LoadedFileNode* entry = loadedSettingsFile();
    if (entry == nullptr) {
        return;
    }
    FileReaders& readers = accessor_->fileReaders();
    // The object's own registration goes first, or the search below would always find it and the
    // file would never be released.
    FileReaderNode* own = readers.find(this);
    if (own != nullptr) {
        readers.erase(own);
    }
    for (const FileReaderNode* reader = readers.first(); reader != nullptr; reader = readers.next(reader)) {
        if (reader->file == entry->file) {
            // Another object still reads the file. With two readers the first to go returns here
            // and the second releases the file.
            return;
        }
    }
    IniFile::destroy(entry->file);
    accessor_->loadedFiles().erase(entry);
}

void RuntimeToggles<bool, bool, 6ul>::forget(nQVAPAL000::tStatus& /*status*/) noexcept {
    if (status_.isError()) {
        return;
    }
    Lock lock(accessor_);
    // The file is not read again here; the next query that misses the cache loads it.
    cache_.clear();
    forgetSettingsFile();
}

void RuntimeToggles<bool, bool, 6ul>::reload(nQVAPAL000::tStatus& status) noexcept {
    if (status_.isError()) {
        return;
    }
    Lock lock(accessor_);
    cache_.clear();
    forgetSettingsFile();
    // A fresh status keeps an error the caller already holds from stopping the load or the
    // registration.
    nQVAPAL000::tStatus fresh;
    loadSettings(fresh);
    status.mergeFrom(fresh);
}

void RuntimeToggles<bool, bool, 6ul>::load(nQVAPAL000::tStatus& status) noexcept {
    if (status_.isError()) {
        return;
    }
    Lock lock(accessor_);
    // Reads the file ahead of the first query. No toggle is cached yet, and a file that is already
    // loaded is not read again.
    loadSettings(status);
}

}  // namespace runtime_toggles
