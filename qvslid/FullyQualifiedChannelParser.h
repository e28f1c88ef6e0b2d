// Channel texts whose items may name the device that owns the channel, such as
// "devA/0-1, devB/2", over a fixed table of devices. Operations report into a status and
// never throw, apart from running out of memory while the table is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvslid/ChannelParser.h"
#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/shared_ptr.h"
#include "support/qvhtl/vector.h"
#include "support/status.h"

namespace qvslid {

using StringList = qvhtl::Vector<qvhtl::BasicString>;

// One device of the table: its name and the names of its channels (borrowed: the info
// must outlive every parser built over it).
struct DeviceDescription {
    const char* name;
    const iRepCapInfo* info;
};

class FullyQualifiedChannelParserInterface {
  public:
    virtual ~FullyQualifiedChannelParserInterface() = default;

    // Replaces the selection. An empty or null text selects every channel of every
    // device when selectAllWhenEmpty is set, nothing otherwise.
    virtual void parse(const char* text, bool selectAllWhenEmpty, qverr::Status& status) = 0;
    // Devices with a selected channel, in the order of their first selected channel.
    virtual void getSelectedDevices(StringList& out, qverr::Status& status) const = 0;
    // The three queries of one device do nothing for a null device name.
    virtual void getDeviceChannelNames(const char* device, StringList& out, qverr::Status& status) const = 0;
    virtual void getDeviceChannelNamesString(const char* device, qvhtl::BasicString& out,
                                             qverr::Status& status) const = 0;
    // "device/channel" for every selected channel, in selection order.
    virtual void getFullyQualifiedNames(StringList& out, qverr::Status& status) const = 0;
    virtual void getFullyQualifiedNamesString(qvhtl::BasicString& out, qverr::Status& status) const = 0;
    virtual void getDeviceChannelIndices(const char* device, qvhtl::Vector<uint32_t>& out,
                                         qverr::Status& status) const = 0;
};

class FullyQualifiedChannelParser : public FullyQualifiedChannelParserInterface {
  public:
    // Builds one entry per description, in order; stops at the first allocation failure
    // (-52000 in the status). Exhaustion while creating an entry's parser or name
    // object throws std::bad_alloc.
    FullyQualifiedChannelParser(const DeviceDescription* devices, size_t count, qverr::Status& status);
    FullyQualifiedChannelParser(const char* name, const iRepCapInfo* info, qverr::Status& status);
    ~FullyQualifiedChannelParser() override = default;
    FullyQualifiedChannelParser(const FullyQualifiedChannelParser&) = delete;
    FullyQualifiedChannelParser& operator=(const FullyQualifiedChannelParser&) = delete;

    void parse(const char* text, bool selectAllWhenEmpty, qverr::Status& status) override;
    // For a table that is an open session's channels, not the system's devices: an item of a
    // device the table lacks then names a channel the session lacks, refused by parse() as any
    // other such channel (ERR_UNKNOWN_CHANNEL_NAME, naming the item), not as a device missing
    // from the system configuration.
    void refuseUnknownDevicesAsChannels() noexcept { unknownDeviceIsUnknownChannel_ = true; }
    void getSelectedDevices(StringList& out, qverr::Status& status) const override;
    void getDeviceChannelNames(const char* device, StringList& out, qverr::Status& status) const override;
    void getDeviceChannelNamesString(const char* device, qvhtl::BasicString& out,
                                     qverr::Status& status) const override;
    void getFullyQualifiedNames(StringList& out, qverr::Status& status) const override;
    void getFullyQualifiedNamesString(qvhtl::BasicString& out, qverr::Status& status) const override;
    void getDeviceChannelIndices(const char* device, qvhtl::Vector<uint32_t>& out,
                                 qverr::Status& status) const override;

  private:
    struct DeviceEntry {
        qvhtl::SharedPtr<qvhtl::BasicString> name;
        const iRepCapInfo* repCapInfo;
        qvhtl::SharedPtr<ChannelParser> channelParser;
    };
    struct SelectedChannel {
        uint64_t deviceIndex;
        uint32_t channelIndex;
    };

    void addDevice(const char* name, const iRepCapInfo* info, qverr::Status& status);
    // The device's place in the table (any case), or -1.
    int64_t indexOfDevice(const char* name) const noexcept;
    int64_t findDevice(const char* name, qverr::Status& status) const noexcept;
    void parseItem(const char* itemStart, const char* itemEnd, qverr::Status& status) noexcept;

    qvhtl::Vector<DeviceEntry> devices_;
    qvhtl::Vector<SelectedChannel> selection_;
    // Per device, the channels the current text has selected; filled for a device when the
    // text first names it (empty otherwise), listed in marked_ until the next text.
    qvhtl::Vector<qvhtl::Vector<unsigned char>> marks_;
    qvhtl::Vector<size_t> marked_;
    bool unknownDeviceIsUnknownChannel_ = false;
};

}  // namespace qvslid
