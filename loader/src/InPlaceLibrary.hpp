#ifndef TOVA_PLUGIN_LOADER_SRC_INPLACELIBRARY_HPP_
#define TOVA_PLUGIN_LOADER_SRC_INPLACELIBRARY_HPP_

#include <ext/atomicity.h>

#include <memory>
#include <utility>
#include <vector>

#include <tova/plugin/Info.hpp>
#include <tova/plugin/detail/InPlaceClass.hpp>
#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin
{
  class InPlaceLibrary;

  /// A plugin whose objects `Loader::Create` builds inside its own block.
  struct InPlacePlugin
  {
    /// A copy, which lives as long as the instances that use it.
    detail::InPlaceClass type;
    InPlaceLibrary *library;
  };

  /// An owning reference to a plugin built in place: it holds the plugin's
  /// library.
  class TOVA_PLUGIN_HIDDEN InPlacePluginRef
  {
  public:
    InPlacePluginRef() = default;

    explicit InPlacePluginRef(const InPlacePlugin *_plugin) noexcept;

    InPlacePluginRef(const InPlacePluginRef &other) noexcept
      : InPlacePluginRef(other.plugin)
    {
    }

    InPlacePluginRef(InPlacePluginRef &&other) noexcept
      : plugin(other.plugin)
    {
      other.plugin = nullptr;
    }

    InPlacePluginRef &operator=(InPlacePluginRef other) noexcept
    {
      std::swap(this->plugin, other.plugin);
      return *this;
    }

    ~InPlacePluginRef();

    const InPlacePlugin *get() const noexcept
    {
      return this->plugin;
    }

  private:
    const InPlacePlugin *plugin = nullptr;
  };
  /// \brief The classes of one library that are built in place, and the
  /// hold that the loader's entries and every such instance keep on it.
  ///
  /// One count for all holders instead of a shared pointer each, so that
  /// an instance's hold on its library takes 8 bytes of its block; the last
  /// holder to let go deletes this, which lets go of the library.
  class TOVA_PLUGIN_HIDDEN InPlaceLibrary
  {
  public:
    /// A reference to the plugin of each of `types` (one per record of
    /// `library`, null for a record built by its factory), empty for the
    /// null ones; all empty when none is built in place.
    static std::vector<InPlacePluginRef> PluginsOf(
        std::shared_ptr<void> library,
        const std::vector<const detail::InPlaceClass *> &types);

    void Acquire() noexcept
    {
      // Plain increments while the process has one thread, as the
      // standard library's shared pointers do.
      __gnu_cxx::__atomic_add_dispatch(&this->holders, 1);
    }

    /// Lets go of one hold; the last one deletes this, which releases the
    /// library through its handle's own deleter.
    void Release() noexcept
    {
      if (__gnu_cxx::__exchange_and_add_dispatch(&this->holders, -1) == 1)
        delete this;
    }

  private:
    explicit InPlaceLibrary(std::shared_ptr<void> _library)
      : library(std::move(_library))
    {
    }

    _Atomic_word holders = 0;
    std::shared_ptr<void> library;
    // Sized once: instances keep the addresses of its elements.
    std::vector<InPlacePlugin> plugins;
  };

  inline InPlacePluginRef::InPlacePluginRef(
      const InPlacePlugin *_plugin) noexcept
    : plugin(_plugin)
  {
    if (this->plugin)
      this->plugin->library->Acquire();
  }

  inline InPlacePluginRef::~InPlacePluginRef()
  {
    if (this->plugin)
      this->plugin->library->Release();
  }
}

#endif
