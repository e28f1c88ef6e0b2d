// The session's attributes as import and export see them: which {attribute, channel}
// pairs take part, one facade per pair that reads and writes through the session, and
// the information the attributes section works with.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/noncopyable.hpp>

#include "impexp/importexport/AttributeInformation.h"
#include "impexp/importexport/IviAttributeTable.h"
#include "impexp/importexport/Retargeting.h"
#include "impexp/sections/AdaptorInterfaces.h"
#include "impexp/session/SessionInterface.h"
#include "zel/dispatchTargets.h"

namespace qvamporazel {

// Makes the session facade of one pair. The facades it made read and write through the
// session and accessor it holds at the time, so that one set of facades serves call after call
// on a session (each call gives its own view of the session and its own accessor); they must
// not outlive the factory.
class AttributeFacadeFactory : private boost::noncopyable {
  public:
    AttributeFacadeFactory(ImportExportSessionInterface& session,
                           qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor)
        : session_(&session), accessor_(&accessor) {}
    // kErrorSoftwareFault for a type outside the IVI value types.
    impexp::AttributePtr create(const impexp::AttributeKey& key, const IviAttributeRecord& row) const;

    // For the next call's facades: requires that no facade is in use.
    void bind(ImportExportSessionInterface& session,
              qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor) {
        session_ = &session;
        accessor_ = &accessor;
    }
    ImportExportSessionInterface& session() const { return *session_; }
    qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor() const { return *accessor_; }

  private:
    ImportExportSessionInterface* session_;
    qvamporasharedsource::AdvancedSequenceAccessorInterface* accessor_;
};

// The pairs of the session that take part, attribute by attribute in table order:
// instrument attributes once per instrument that has them, channel attributes once per
// channel whose instrument has them. The first child of an instrument answers for it, for
// its channel attributes too. A child whose channel count cannot be read counts as having
// no channels.
std::vector<impexp::AttributeKey> getExportableAttributeChannels(const ChildAttributeQueryInterface& engine,
                                                                 zel::ChildIterator firstChild,
                                                                 zel::ChildIterator endOfChildren,
                                                                 const ChannelNamesInterface& channels);

// One facade per pair, with the source mode, then the active sequence, then the active
// step moved behind every other attribute.
std::vector<impexp::AttributePtr> createAttributeFacades(const AttributeFacadeFactory& factory,
                                                         const std::vector<impexp::AttributeKey>& pairs);

// The session-wide pairs: every row of kind 1 or 2 that is not inherent, with "".
std::vector<impexp::AttributeKey> sessionWidePairs();

}  // namespace qvamporazel

namespace impexp {

// The session's facades by key: the exportable ones, and the session-wide ones a
// document entry with an empty channel reaches.
class ExportableAttributeInformation : public AttributeInformationInterface, private boost::noncopyable {
  public:
    ExportableAttributeInformation(const std::vector<AttributePtr>& facades,
                                   const std::vector<AttributeKey>& sessionWide,
                                   const qvamporazel::AttributeFacadeFactory& factory);

    int32_t getIviType(const AttributeKey& key) override;
    std::optional<uint32_t> idNamed(const std::string& name) override;
    std::string nameOf(uint32_t id) override;
    std::string sessionChannelName(const std::string& written) override;
    std::vector<std::string> sessionChannels() override;
    void copyFrom(AttributeFacadeFactoryInterface& factory,
                  JSONAttributeContainerInterface& container) override;
    void copyTo(AttributeFacadeFactoryInterface& factory,
                JSONAttributeContainerInterface& container) override;
    void getDefaultValue(const AttributeKey& key, int32_t& value) override;

    // ERR_UNKNOWN_CHANNEL_NAME when the identifier is known with other channels only,
    // ERR_INVALID_ATTRIBUTE when it is not known at all.
    AttributePtr findAttribute(const AttributeKey& key) const { return facadeOf(key); }

  private:
    // findAttribute without a copy of the pointer, whose count every copy changes atomically.
    const AttributePtr& facadeOf(const AttributeKey& key) const;

    struct Entry {
        AttributeKey key;
        AttributePtr facade;
        const AttributeKey& keyOf() const { return key; }
    };
    using Index = boost::multi_index_container<
        Entry, boost::multi_index::indexed_by<
                   boost::multi_index::sequenced<>,
                   boost::multi_index::hashed_unique<
                       boost::multi_index::const_mem_fun<Entry, const AttributeKey&, &Entry::keyOf>,
                       AttributeKeyHash>>>;

    Index exportable_;
    Index sessionWide_;
    std::set<uint32_t> exportableIds_;
    // The channels of the exportable keys, each found by any name the session reads as it.
    std::map<std::string, std::string, ChannelNameLess> channelNames_;
    // The instruments of the keys of instrument attributes, found without regard to case: a
    // channel's name compares its instrument part so, and a name alone is all channel part.
    std::map<std::string, std::string, NoCaseLess> instrumentNames_;
    // The exportable entry found last: a document lists its values in the order of this
    // table, so the entry after it is most often the one asked for next.
    mutable Index::const_iterator last_;
};

}  // namespace impexp
