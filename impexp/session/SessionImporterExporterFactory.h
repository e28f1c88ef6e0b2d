// The import/export factory an independent-channels session owns: it gives the importer and
// exporter of this layer a view of the session through SessionAdapter, for one call at a time.
#pragma once

#include <memory>
#include <utility>

#include "impexp/session/ImporterExporter.h"
#include "impexp/session/SessionAdapter.h"
#include "zel/session/sessionParts.h"

namespace ivi_wrapper {
class IVILibraryInterface;
}

namespace qvamporazel {

// Child session queries through the run-time bound IVI engine table.
class IviChildAttributeQuery : public ChildAttributeQueryInterface {
  public:
    explicit IviChildAttributeQuery(const ivi_wrapper::IVILibraryInterface& engine) : engine_(engine) {}
    bool isAttributeAvailable(ViSession child, uint32_t id) const override;
    int32_t channelCount(ViSession child) const override;

  private:
    const ivi_wrapper::IVILibraryInterface& engine_;
};

template <typename S>
class SessionImporterExporterFactory : public zel::ImporterExporterFactoryInterface<S> {
  public:
    // The child session manager and the channel name getter belong to the session and outlive
    // the factory.
    SessionImporterExporterFactory(const ivi_wrapper::IVILibraryInterface& engine,
                                   const zel::ChildSessionManagerInterface& children,
                                   const zel::ChannelNameGetterInterface& channels,
                                   std::unique_ptr<impexp::ConfigurationHeader> header,
                                   bool withLcrCompensation)
        : query_(engine), factory_(query_, children, channels, std::move(header), withLcrCompensation) {}

    impexp::ImporterExporterInterface* create(S& session) const override {
        return new Adapted(session, factory_);
    }

  private:
    // The importer/exporter together with the view of the session it was built over, which
    // must live as long as it does.
    class Adapted : public impexp::ImporterExporterInterface {
      public:
        Adapted(S& session, const ImporterExporterFactory& factory)
            : view_(session), inner_(factory.create(view_)) {}
        void importFromBuffer(int32_t size, const char* configuration) override {
            inner_->importFromBuffer(size, configuration);
        }
        int32_t exportToBuffer(int32_t size, char* configuration) override {
            return inner_->exportToBuffer(size, configuration);
        }
        void importFromFile(const char* path) override { inner_->importFromFile(path); }
        void exportToFile(const char* path) override { inner_->exportToFile(path); }
        void addAttributeValueRetargeter(int32_t id,
                                         std::shared_ptr<impexp::StringRetargeter> retargeter) override {
            inner_->addAttributeValueRetargeter(id, std::move(retargeter));
        }

      private:
        SessionAdapter<S> view_;
        std::unique_ptr<impexp::ImporterExporterInterface> inner_;
    };

    IviChildAttributeQuery query_;
    ImporterExporterFactory factory_;
};

class Session;

// The factory of an independent-channels session (zel::ImporterExporterFactoryMaker).
std::unique_ptr<zel::ImporterExporterFactoryInterface<Session>> makeImporterExporterFactory(
    const ivi_wrapper::IVILibraryInterface& engine, const zel::ChildSessionManagerInterface* children,
    const zel::ChannelNameGetterInterface* channels, std::unique_ptr<impexp::ConfigurationHeader> header,
    bool withLcrCompensation);

}  // namespace qvamporazel
