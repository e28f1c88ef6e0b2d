// The two ways the library reaches a configuration framework: the loader that creates the
// framework handle once on first request, and the background thread that creates a second
// framework early for the device searches by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/sysapicpp/FrameworkHandle.h"
#include "support/status.h"
#include "support/sync/cqvcs.h"
#include "support/sync/fork_handled.h"
#include "support/sync/plainmutex.h"

namespace kosysapiaccessor {

class SysAPIFrameworkLoaderInterface {
  public:
    virtual ~SysAPIFrameworkLoaderInterface() = default;
    // The process's framework handle, created on the first successful call; the caller
    // does not own it. Raises sysapicpp::HResultException when the service fails.
    virtual sysapicpp::FrameworkHandle& getFramework() = 0;
};

class SysAPIFrameworkLoader : public SysAPIFrameworkLoaderInterface {
  public:
    explicit SysAPIFrameworkLoader(const std::string& expertList);
    // Releases the framework. The process-wide loaders are never destroyed: calls may still use
    // the framework while the process ends (support/process_lifetime.h).
    ~SysAPIFrameworkLoader() override;

    sysapicpp::FrameworkHandle& getFramework() override;

  private:
    std::string expertList_;
    sysapicpp::FrameworkHandle* handle_ = nullptr;
    // Not Boost.Thread's: it would bring error-category objects that the toolchain marks
    // unique, which keeps the library from ever being unloaded. Once the handle is made, it
    // only guards reads of it.
    qvapal::PlainMutex mutex_;
    qvapal::RemadeInChild<qvapal::PlainMutex> remadeInChild_{mutex_};
};

// The expert list every search of this driver uses.
constexpr const char* kExpertList = "qvamporadyr,acquira,qvamporaK44x,qvamporaK421";
constexpr const char* kExpertScope = "//localhost/qvamporadyr,acquira,qvamporaK44x,qvamporaK421";

// The library's loader, built with its load-time objects.
SysAPIFrameworkLoader& processFrameworkLoader() noexcept;

}  // namespace kosysapiaccessor

namespace qvslid {

// A growable wide text that always ends with a zero unit. Failures record -52000 in the
// caller's status and leave the text as it was; nothing is done while the status holds
// an error.
class WideText {
  public:
    WideText() noexcept = default;
    ~WideText();
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    void reserve(uint64_t units, qverr::Status& status);
    void assign(const wchar_t* text, qverr::Status& status);
    void append(const wchar_t* text, qverr::Status& status);
    // Appends one unit.
    void push(wchar_t unit, qverr::Status& status);

    const wchar_t* c_str() const noexcept { return units_ != nullptr ? units_ : L""; }
    uint64_t length() const noexcept { return length_; }

  private:
    wchar_t* units_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t length_ = 0;
};

// The two load-time critical sections of the background framework: the start guard (held
// while the thread is started and joined) and the result guard (its status and framework).
Wareloft::CqvCS& frameworkStartGuard() noexcept;
Wareloft::CqvCS& frameworkResultGuard() noexcept;

// Starts the background framework thread once per process; reports only through
// `status` and does nothing while it holds an error.
void startFrameworkInitThread(const wchar_t* expertList, qverr::Status& status);
// Waits for the background thread once, passes its failure on, and returns its framework
// (borrowed, valid for the life of the process; null when there is none).
qvsysapi::ImxSysFramework* getBackgroundFramework(qverr::Status& status);
// Searches the background framework for the one device called `name`. On success `out`
// holds a bag with one reference that the caller releases; nothing found leaves it null
// and the status as it was.
void findPropertyBagByName(const wchar_t* name, qvsysapi::ImxSysPropertyBag** out, qverr::Status& status);

}  // namespace qvslid
