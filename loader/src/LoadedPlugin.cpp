#include <mutex>
#include <utility>

#include "LoaderImplementation.hpp"

namespace tova::plugin
{
  namespace
  {
    /// Guards the first building of every loaded plugin's record: taken
    /// once per plugin, never while a message is written.
    std::mutex recordMutex;

    /// A record built from what a library's load read, with a reference to
    /// that library: the record's functions are its code, so it stays
    /// loaded while the record lives, also in a handle that holds the
    /// record alone.
    struct RecordOfLibrary
    {
      RecordOfLibrary(DlHandlePtr _library, Info &&_record)
        : library(std::move(_library)), record(std::move(_record))
      {
      }

      // Declared first so that it is released last, after the record.
      DlHandlePtr library;
      Info record;
    };
  }

  const Registry::ConstInfoPtr &LoadedPlugin::Record() const
  {
    if (this->built.load(std::memory_order_acquire))
      return this->record;
    // Built outside the lock; a thread that loses the race drops its copy.
    const auto holder = std::make_shared<const RecordOfLibrary>(
        this->library, this->plugins->RecordOf(*this->source));
    Registry::ConstInfoPtr made(holder, &holder->record);
    const std::lock_guard<std::mutex> lock(recordMutex);
    if (!this->built.load(std::memory_order_relaxed))
    {
      this->record = std::move(made);
      this->built.store(true, std::memory_order_release);
    }
    return this->record;
  }

  void LoadedPlugin::Merge(const PluginSource &again)
  {
    this->plugins->Merge(*this->source, again);
    this->wantsSelfReference = this->source->wantsSelfReference;
    this->creatableDirectly =
        !this->wantsSelfReference && this->source->hasEveryFunction;
  }

  Registry::NameSet LoadedRegistry::AllPlugins() const
  {
    NameSet names;
    for (const auto &entry : this->plugins)
      names.emplace(entry.first);
    return names;
  }

  Registry::ConstInfoPtr LoadedRegistry::GetInfo(
      const std::string &pluginName) const
  {
    const auto found = this->plugins.find(pluginName);
    return found == this->plugins.end() ? nullptr : found->second.Record();
  }

  void LoadedRegistry::ForgetInfo(const std::string &pluginName)
  {
    const auto found = this->plugins.find(pluginName);
    if (found != this->plugins.end())
      this->UnindexAliases(*found->second.source);
  }

  void LoadedRegistry::UnindexAliases(const PluginSource &plugin)
  {
    for (const std::string &alias : plugin.aliases)
    {
      const auto entry = this->aliasIndex.find(alias);
      if (entry != this->aliasIndex.end())
        entry->second.erase(std::string(plugin.name));
    }
  }

  void LoadedRegistry::IndexAliases(const PluginSource &plugin)
  {
    try
    {
      for (const std::string &alias : plugin.aliases)
        this->aliasIndex[alias].emplace(plugin.name);
    }
    catch (...)
    {
      // Withdrawn whole, so that a failure leaves no half-indexed plugin.
      this->UnindexAliases(plugin);
      throw;
    }
  }
}
