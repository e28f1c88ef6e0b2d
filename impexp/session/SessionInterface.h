// What import and export need of an independent-channels session: its typed attribute
// operations, its advanced-sequence and LCR compensation operations, its channel names,
// and the queries of its child sessions. Every operation raises qverr::Exception on
// failure; an empty channel name addresses the whole session.
#pragma once

#include <cstdint>
#include <string>

#include "ivi/ivitypes.h"
#include "zel/channelResolution.h"

namespace qvamporazel {

class ImportExportSessionInterface {
  public:
    virtual ~ImportExportSessionInterface() = default;

    // Typed attributes. Reads pass the option value given (import and export pass 1).
    virtual ViStatus AttributeWasSetByUser(const char* channel, uint32_t id, ViBoolean* wasSetByUser) = 0;
    virtual ViStatus GetAttributeWithOptionsViInt32(const char* channel, uint32_t id, int32_t options,
                                                    ViInt32* value) = 0;
    virtual ViStatus GetAttributeWithOptionsViInt64(const char* channel, uint32_t id, int32_t options,
                                                    ViInt64* value) = 0;
    virtual ViStatus GetAttributeWithOptionsViReal64(const char* channel, uint32_t id, int32_t options,
                                                     ViReal64* value) = 0;
    virtual ViStatus GetAttributeWithOptionsViBoolean(const char* channel, uint32_t id, int32_t options,
                                                      ViBoolean* value) = 0;
    // Size 0 with a null buffer: the size needed including the NUL.
    virtual int32_t GetAttributeWithOptionsViString(const char* channel, uint32_t id, int32_t options,
                                                    int32_t size, char* value) = 0;
    virtual ViStatus GetAttributeViInt32(const char* channel, uint32_t id, ViInt32* value) = 0;
    virtual ViStatus SetAttributeViInt32(const char* channel, uint32_t id, ViInt32 value) = 0;
    virtual ViStatus SetAttributeViInt64(const char* channel, uint32_t id, ViInt64 value) = 0;
    virtual ViStatus SetAttributeViReal64(const char* channel, uint32_t id, ViReal64 value) = 0;
    virtual ViStatus SetAttributeViString(const char* channel, uint32_t id, const char* value) = 0;
    virtual ViStatus SetAttributeViBoolean(const char* channel, uint32_t id, ViBoolean value) = 0;

    // Advanced sequences.
    virtual ViStatus IsAttributeSupportedInAdvancedSequence(const char* channel, uint32_t id,
                                                            ViBoolean* supported) = 0;
    virtual ViStatus IsAdvancedSequenceAttributeUserAuthored(const char* channel, const char* sequence,
                                                             int64_t step, uint32_t id,
                                                             ViBoolean* authored) = 0;
    virtual ViStatus GetAdvancedSequenceAttributeWithOptionsViInt32(const char* channel, const char* sequence,
                                                                    int64_t step, uint32_t id,
                                                                    int32_t options, ViInt32* value) = 0;
    virtual ViStatus GetAdvancedSequenceAttributeWithOptionsViReal64(const char* channel,
                                                                     const char* sequence, int64_t step,
                                                                     uint32_t id, int32_t options,
                                                                     ViReal64* value) = 0;
    virtual ViStatus GetAdvancedSequenceAttributeWithOptionsViBoolean(const char* channel,
                                                                      const char* sequence, int64_t step,
                                                                      uint32_t id, int32_t options,
                                                                      ViBoolean* value) = 0;
    virtual ViStatus GetNumberOfAdvancedSequences(const char* channel, uint32_t* count) = 0;
    virtual int32_t GetAdvancedSequenceName(const char* channel, uint32_t index, uint32_t size,
                                            char* name) = 0;
    virtual int32_t GetAdvancedSequenceAttributeIds(const char* channel, const char* sequence, uint32_t size,
                                                    uint32_t* ids) = 0;
    virtual ViStatus DoesCommitStepExistForAdvancedSequence(const char* channel, const char* sequence,
                                                            ViBoolean* exists) = 0;
    virtual ViStatus GetNumberOfStepsInAdvancedSequence(const char* channel, const char* sequence,
                                                        uint64_t* count) = 0;
    virtual ViStatus CreateAdvancedSequenceWithChannels(const char* channel, const char* sequence,
                                                        uint32_t count, const uint32_t* ids,
                                                        ViBoolean setAsActive) = 0;
    virtual ViStatus CreateAdvancedSequenceStepWithChannels(const char* channel, ViBoolean setAsActive) = 0;
    virtual ViStatus CreateAdvancedSequenceCommitStepWithChannels(const char* channel,
                                                                  ViBoolean setAsActive) = 0;
    virtual ViStatus DeleteAdvancedSequenceWithChannels(const char* channel, const char* sequence) = 0;

    // LCR compensation data of one channel.
    virtual ViStatus ConfigureLCRCompensation(const char* channel, uint32_t size, const char* data) = 0;
    virtual int32_t GetConfiguredLCRCompensationData(const char* channel, uint32_t size, char* data) = 0;

    // The checks and the reset around an import or export.
    virtual ViStatus GetSessionState(const char* channel, ViInt32* state) = 0;
    virtual ViStatus ResetAllAttributes() = 0;
};

// The session's fully qualified channel names in session order, 1-based.
using ChannelNamesInterface = zel::ChannelNameGetterInterface;

// What the IVI engine tells about one child session.
class ChildAttributeQueryInterface {
  public:
    virtual ~ChildAttributeQueryInterface() = default;
    virtual bool isAttributeAvailable(ViSession child, uint32_t id) const = 0;
    // 0 when the count cannot be read.
    virtual int32_t channelCount(ViSession child) const = 0;
};

}  // namespace qvamporazel
