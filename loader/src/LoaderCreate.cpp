#include <functional>
#include <string>
#include <utility>

#include <tova/plugin/EnablePluginFromThis.hpp>
#include <tova/plugin/Loader.hpp>
#include <tova/plugin/detail/PooledAllocator.hpp>
#include <tova/plugin/detail/TypeName.hpp>

#include "LoaderImplementation.hpp"
#include "detail/WriteMessage.hpp"

namespace tova::plugin
{
  namespace
  {
    /// \brief The deleter of an instance from `Loader::Create`, kept in the
    /// instance's one shared record beside its counts.
    ///
    /// Called once, by the last owner: destroys the object with the
    /// plugin's deleter, then lets go of the plugin's description, which
    /// holds the library that its code lives in: the library goes last,
    /// through the library handle's own deleter. What weak owners keep of
    /// the record afterwards holds nothing.
    class InstanceRecord
    {
    public:
      explicit InstanceRecord(Registry::ConstInfoPtr info)
        : info(std::move(info))
      {
      }

      void operator()(void * /*interface*/)
      {
        if (this->object)
          this->info->deleter(this->object);
        this->object = nullptr;
        this->info.reset();
      }

      /// The address that the factory returned.
      void *object = nullptr;

    private:
      Registry::ConstInfoPtr info;
    };

    /// \brief The allocator of an instance built in place: the block holds
    /// the shared counts, this allocator, and the object where the
    /// `Storage` would be.
    ///
    /// It builds the object with the library's `construct` and destroys it
    /// with its `destroy`, and keeps a hold on the plugin's library from
    /// the one to the other, so that the library goes last. The block's
    /// size is kept here, not read from the library, which may be gone
    /// when the block is freed (weak owners keep it longer).
    template <class T, class Storage>
    class InPlaceAllocator
    {
    public:
      using value_type = T;

      template <class Other>
      struct rebind
      {
        using other = InPlaceAllocator<Other, Storage>;
      };

      explicit InPlaceAllocator(const InPlacePlugin &_plugin) noexcept
        : plugin(&_plugin), objectSize(_plugin.type.size)
      {
      }

      template <class Other>
      InPlaceAllocator(const InPlaceAllocator<Other, Storage> &other) noexcept
        : plugin(other.plugin), objectSize(other.objectSize)
      {
      }

      T *allocate(std::size_t count)
      {
        return static_cast<T *>(detail::AllocatePooledBlock(Bytes(count)));
      }

      void deallocate(T *block, std::size_t count) noexcept
      {
        detail::ReleasePooledBlock(block, Bytes(count));
      }

      /// Holds the library before its code runs: the constructor may make
      /// the loader let go of it.
      void construct(Storage *storage)
      {
        InPlaceLibrary *const library = this->plugin->library;
        library->Acquire();
        try
        {
          this->plugin->type.construct(storage);
        }
        catch (...)
        {
          library->Release();
          throw;
        }
      }

      void destroy(Storage *storage) noexcept
      {
        InPlaceLibrary *const library = this->plugin->library;
        this->plugin->type.destroy(storage);
        library->Release();
      }

      template <class Other>
      bool operator==(const InPlaceAllocator<Other, Storage> &other) const
          noexcept
      {
        return this->plugin == other.plugin;
      }

      template <class Other>
      bool operator!=(const InPlaceAllocator<Other, Storage> &other) const
          noexcept
      {
        return !(*this == other);
      }

      const InPlacePlugin *plugin;
      std::size_t objectSize;

    private:
      /// The block of `count` Ts (one, in use), whose `Storage` the object
      /// overruns by what it needs beyond it.
      std::size_t Bytes(std::size_t count) const noexcept
      {
        const std::size_t beyond =
            this->objectSize > sizeof(Storage) ? this->objectSize -
                                                     sizeof(Storage)
                                               : 0;
        return count * sizeof(T) + beyond;
      }
    };

    /// Where an object aligned to at most `Alignment` starts in its block.
    template <std::size_t Alignment>
    struct alignas(Alignment) InPlaceStorage
    {
      unsigned char bytes[Alignment];
    };

    /// A new instance of `plugin` built in one block, seen through `cast`.
    template <std::size_t Alignment>
    std::shared_ptr<void> CreateInPlace(const InPlacePlugin &plugin,
                                        void *(*cast)(void *))
    {
      using Storage = InPlaceStorage<Alignment>;
      std::shared_ptr<Storage> block = std::allocate_shared<Storage>(
          InPlaceAllocator<Storage, Storage>(plugin));
      void *const address = cast(block.get());
      if (address == block.get())
        return block;
      return std::shared_ptr<void>(block, address);
    }

    /// The cast to `interfaceKey` among the record's interfaces, or null.
    const std::function<void *(void *)> *FindCast(const Info &info,
                                                  std::string_view key)
    {
      for (const auto &[name, cast] : info.interfaces)
      {
        if (name == key)
          return &cast;
      }
      return nullptr;
    }

    void ReportMissingInterface(const std::string &pluginName,
                                std::string_view interfaceKey)
    {
      detail::WriteMessage<MessageKind::InterfaceNotImplemented>(
          pluginName, DemangleSymbol(std::string(interfaceKey)));
    }

    /// The instance seen as the interface that `interfaceKey` names, owning
    /// the whole instance; empty if the handle holds none, and reported if
    /// the instance lacks the interface.
    std::shared_ptr<void> InterfaceOf(const PluginPtr &plugin,
                                      std::string_view interfaceKey)
    {
      if (plugin.IsEmpty())
        return nullptr;
      void *const address = plugin->PrivateQueryInterface(interfaceKey);
      if (!address)
      {
        ReportMissingInterface(*plugin->Name(), interfaceKey);
        return nullptr;
      }
      return std::shared_ptr<void>(plugin->PrivateGetInstancePtr(), address);
    }
  }

  bool detail::HasEveryFunction(const Info &record)
  {
    if (!record.factory || !record.deleter)
      return false;
    for (const auto &entry : record.interfaces)
    {
      if (!entry.second)
        return false;
    }
    return true;
  }

  std::shared_ptr<void> Loader::PrivateCreate(
      const std::string &nameOrAlias, std::string_view interfaceKey) const
  {
    const LoadedPlugin *entry = this->dataPtr->FindLoadedPlugin(nameOrAlias);
    if (!entry)
    {
      const std::string aliasTarget =
          this->PrivateLookupFilePlugin(nameOrAlias);
      if (aliasTarget.empty())
        return this->PrivateCreateStatic(nameOrAlias, interfaceKey);
      entry = this->dataPtr->FindLoadedPlugin(aliasTarget);
    }
    // Plugins that want a reference to themselves, and records that lack
    // a function or an entry, take the full path of Instantiate, which
    // handles them as it always does.
    if (!entry)
      return InterfaceOf(this->Instantiate(nameOrAlias), interfaceKey);
    if (!entry->creatableDirectly)
      return InterfaceOf(this->Instantiate(std::string(entry->source->name)),
                         interfaceKey);
    // A plugin built in place comes from the library's table, whose casts
    // need no record.
    const InPlacePlugin *const inPlace = entry->inPlace.get();
    if (inPlace)
    {
      if (const auto cast = entry->plugins->CastOf(*entry->source, interfaceKey))
        return inPlace->type.alignment <= 8 ? CreateInPlace<8>(*inPlace, cast)
                                             : CreateInPlace<16>(*inPlace, cast);
    }
    const Registry::ConstInfoPtr &description = entry->Record();
    const std::function<void *(void *)> *const cast =
        FindCast(*description, interfaceKey);
    if (!cast)
    {
      ReportMissingInterface(std::string(entry->source->name), interfaceKey);
      return nullptr;
    }

    const std::function<void *()> &factory = description->factory;
    // The record keeps the description, and with it the library, alive
    // for the cast, whatever the factory's code does to this loader.
    InstanceRecord record(description);
    record.object = factory();
    if (!record.object)
    {
      detail::WriteMessage<MessageKind::InstanceMissing>();
      return nullptr;
    }
    void *const address = (*cast)(record.object);
    // Should allocating the shared record fail, shared_ptr calls the
    // record, which destroys the object and lets go of the description
    // (and with it of the library). Pooled: instances made this way are
    // often short-lived.
    return std::shared_ptr<void>(address, std::move(record),
                                 detail::PooledAllocator<char>());
  }

  std::shared_ptr<void> Loader::PrivateCreateStatic(
      const std::string &nameOrAlias, std::string_view interfaceKey) const
  {
    const std::string name = this->PrivateLookupStaticPlugin(nameOrAlias);
    if (name.empty())
      return nullptr;
    PluginPtr plugin(std::make_unique<Plugin>());
    plugin->PrivateCreateStaticPluginInstance(
        this->PrivateGetInfoForStaticPlugin(name));
    detail::WireSelfReference(plugin);
    return InterfaceOf(plugin, interfaceKey);
  }
}
