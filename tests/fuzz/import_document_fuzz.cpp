// A whole import of a document of any origin into a session: parsing, validation against
// the real schema, the header rules, retargeting and every section. Bad documents must
// be refused with the library's own errors, never with a crash, a library assertion or
// an exception of another kind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/exception.h"
#include "tests/unit/impexp/fake_session.h"
#include "zel/session/import_export_operations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    qvtest::FakeSession session({"Dev1/0", "Dev1/1", "Dev2/0"});
    const auto factory = qvtest::makeFakeSessionFactory(
        session,
        std::make_unique<impexp::ConfigurationHeader>(
            "Dev1/0-1,Dev2/0", "Dev1/0,Dev1/1,Dev2/0", "",
            std::vector<impexp::DeviceEntry>{{"Dev1", 4139}, {"Dev2", 4139}}, 4, 3),
        true);
    try {
        qvamporazel::importAttributeConfigurationBuffer(
            session, session, *factory, static_cast<int32_t>(size), reinterpret_cast<const char*>(data));
    } catch (const qverr::Exception&) {
    }
    return 0;
}
