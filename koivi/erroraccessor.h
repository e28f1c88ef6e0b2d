// Reads the error information that the entry guards and the engine wrapper leave on an
// IVI session and turns it into the text of the IVI functions GetError and error_message:
// the descriptions of the primary and secondary codes in the caller's language, then the
// elaboration stored with the error.
#pragma once

#include <cstdint>

#include "koivi/iviwrapper.h"
#include "koivi/mxlwrapper.h"

namespace koivi {

// Size of the error_message buffer, terminator included.
constexpr size_t kErrorMessageBufferSize = 256;
// What errorMessage writes when the translator gives no description, and the description
// the translator gives of a code it does not know.
constexpr const char* kNoDescriptionMessage = "Could not retrieve error description";
constexpr const char* kUnknownCodeDescription = "Error description not found";

class ErrorAccessorInterface {
  public:
    virtual ~ErrorAccessorInterface() = default;

    // Writes the description of `code` into `buffer` (kErrorMessageBufferSize bytes), cut
    // and terminated. A null buffer raises 0xBFFA0058.
    virtual void errorMessage(uint32_t language, ViStatus code, ViChar* buffer, uint32_t flags) = 0;

    // The GetError text of the session behind `wrapper`.
    // Call with bufferSize 0 first: that returns the size needed and leaves the record in
    // place; a call with a buffer consumes the record and returns 0 even when the text was
    // cut. Returns a negative engine status unchanged when the record cannot be read.
    // A non-zero size with a null buffer or primary-code pointer raises 0xBFFA0058; a
    // negative size raises 0xBFFA0010 and writes nothing.
    virtual ViStatus getError(uint32_t language, IviWrapperInterface& wrapper, bool hideParameterPositions,
                              ViStatus* primaryCode, ViInt32 bufferSize, ViChar* buffer, uint32_t flags) = 0;

    // The description recorded under handle 0 for a failure whose session is gone. Writes
    // nothing for status 0, a negative size or a null buffer; empties the buffer when the
    // record under handle 0 belongs to another code. Never throws.
    virtual void getSessionlessError(uint32_t language, const IviWrapperFactoryInterface& factory,
                                     ViStatus code, ViInt32 bufferSize, ViChar* buffer,
                                     uint32_t flags) noexcept = 0;
};

class ErrorAccessor : public ErrorAccessorInterface {
  public:
    // Uses `mxl` for every description; does not own it.
    explicit ErrorAccessor(MxlWrapperInterface& mxl) noexcept : mxl_(mxl) {}
    ~ErrorAccessor() override = default;

    void errorMessage(uint32_t language, ViStatus code, ViChar* buffer, uint32_t flags) override;
    ViStatus getError(uint32_t language, IviWrapperInterface& wrapper, bool hideParameterPositions,
                      ViStatus* primaryCode, ViInt32 bufferSize, ViChar* buffer, uint32_t flags) override;
    void getSessionlessError(uint32_t language, const IviWrapperFactoryInterface& factory, ViStatus code,
                             ViInt32 bufferSize, ViChar* buffer, uint32_t flags) noexcept override;

  private:
    MxlWrapperInterface& mxl_;
};

// The library's own accessor over its translator, built at load with the other start-up
// objects and never destroyed.
ErrorAccessorInterface& processErrorAccessor() noexcept;

}  // namespace koivi
