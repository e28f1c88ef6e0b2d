// Loads a plug-in library by its kind and binds it into a qvampora::Plugin: the library is
// opened by bare file name with immediate, global binding, every table is bound, the
// plug-in is told the real-time index; the plug-in the cache keeps is then handed the close
// hook, which it must accept.
#pragma once

#include "driver/plugins/multiton.h"
#include "driver/plugins/plugin.h"

namespace qvampora {

// The address every plug-in receives through SetCloseFunctionPointer: the public library's
// qvAmpora_close. The library registers it while it loads; null until then.
void setCloseHook(QVCloseFunction hook) noexcept;
QVCloseFunction closeHook() noexcept;

class PluginFactory : public ukel::FactoryInterface<PluginKey, Plugin> {
  public:
    ~PluginFactory() override = default;
    // Opens and binds the library. Raises qverr::Exception: 0xBFFA9170 with the loader's
    // report nested when the library cannot be opened, 0xBFFA0011 when it lacks
    // SetCloseFunctionPointer. The library is never closed, also not after a failure.
    Plugin* create(PluginKey key) override;
    // Hands the plug-in the close hook: raises the negative status SetCloseFunctionPointer
    // answered, answers a positive one, which reportSetUpWarning keeps as a warning on no
    // session.
    int32_t setUp(Plugin* plugin) override;
    void reportSetUpWarning(int32_t warning) noexcept override;
    void destroy(Plugin* plugin) noexcept override;
};

using PluginCache = ukel::Multiton<PluginFactory>;

}  // namespace qvampora
