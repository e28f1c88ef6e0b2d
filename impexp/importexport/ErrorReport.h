// Raising an error of this layer: a status with the code taken at a fixed site, the
// translator section opened, report items appended, then thrown as qverr::Exception.
#pragma once

#include <cstdint>
#include <string>

#include "support/json_report.h"
#include "support/status.h"

namespace impexp {

class ErrorReport {
  public:
    // withConstant false leaves "error_constant" out of the report.
    ErrorReport(int32_t code, const qverr::ErrorSite& site, bool withConstant = true) noexcept;
    ErrorReport(const ErrorReport&) = delete;
    ErrorReport& operator=(const ErrorReport&) = delete;

    // The writer of the report items, in call order.
    qverr::ElaborationWriter& items() noexcept { return writer_; }
    qverr::Status& status() noexcept { return status_; }

    [[noreturn]] void raise();

  private:
    qverr::Status status_;
    qverr::ElaborationWriter writer_;
};

// Names in the report of an error the session gave while an imported value was applied the
// attribute, channel and value that it refused.
void nameRefusedValue(qverr::Status& status, uint32_t id, const std::string& channel,
                      const std::string& value) noexcept;
// Says in the report of an import's refusal that the reset after it failed (with the reset's
// code, 0 when it had none), so that the session still holds what the import applied.
void noteFailedReset(qverr::Status& refusal, int32_t resetCode) noexcept;
// Refuses an item whose "name" (as written, `name`) names another attribute than its "id" `id`,
// whose constant name is `idName` ("" for none): ERR_INVALID_ATTRIBUTE at `site`, a text giving both
// and saying that nothing was changed, and the channel as the document names it.
[[noreturn]] void refuseNameOfAnotherAttribute(const qverr::ErrorSite& site, const std::string& name,
                                               uint32_t id, const std::string& idName,
                                               const std::string& channel);
// Refuses what a document gives for `channel` (as written), which its own channel list `list` (its
// "session" "channels" text) does not hold: the document reaches the session's channels only by the
// positions of that list, and a name outside it would reach a session channel by its name instead.
// ERR_UNKNOWN_CHANNEL_NAME at `site`, a text naming `what` (the item), the channel and the list,
// and the channel and the list as usage items.
[[noreturn]] void refuseChannelOutsideList(const qverr::ErrorSite& site, const std::string& what,
                                           const std::string& channel, const std::string& list);
// A real value as text that reads back to the same value, in the C form under any locale.
std::string valueText(double value);

// A site of this layer: its file as the translator knows it, without extension.
#define IMPEXP_SITE(file, line, constant) \
    ::qverr::ErrorSite { file, line, ::qverr::kComponent, constant }

}  // namespace impexp
