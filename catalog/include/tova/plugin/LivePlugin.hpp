#ifndef TOVA_PLUGIN_LIVEPLUGIN_HPP_
#define TOVA_PLUGIN_LIVEPLUGIN_HPP_

/// \file
/// Live handles: an instance of a plugin that follows new versions of its
/// library, with its state, when the catalog takes changes in.
/// \code
///   #include <tova/plugin/LivePlugin.hpp>
///
///   tova::plugin::LivePlugin<app::Counter> counter =
///       catalog.CreateLive<app::Counter>("counter");
///   counter->Increment();   // the current instance, for this call
///   catalog.Refresh();      // moves the handle if counter.so changed
///   counter->Increment();   // the new code, with the count
/// \endcode

#include <memory>
#include <string>
#include <utility>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Messages.hpp>
#include <tova/plugin/detail/LiveSlotOf.hpp>
#include <tova/plugin/detail/TypeName.hpp>

namespace tova::plugin
{
  /// \brief A plugin's `T` that moves to an instance of each new version
  /// of the plugin's library, with its state, when the catalog takes the
  /// change in (`Catalog::Refresh`, or `Catalog::TakeChanges` of a watching
  /// catalog); made by `Catalog::CreateLive`.
  ///
  /// Copies share one slot: they move together. Each use takes the current
  /// instance for its length, so that a move never changes the instance
  /// under a call that is under way, on any thread: `handle->F()` holds it
  /// to the end of the full expression, `Get()` for as long as its result
  /// is kept. An instance of a plugin class that does not implement
  /// `Reloadable` stays in the handle for good. Every function may be
  /// called from any number of threads at once.
  template <class T>
  class LivePlugin
  {
  public:
    /// \brief The current instance, held for one use: what `operator->`
    /// returns, so that the instance lives to the end of the expression.
    class Use
    {
    public:
      /// The instance.
      T *operator->() const noexcept { return this->instance.get(); }

    private:
      friend class LivePlugin;
      explicit Use(std::shared_ptr<T> instance) : instance(std::move(instance))
      {
      }
      std::shared_ptr<T> instance;
    };

    /// An empty handle: false, and `Get()` returns null.
    LivePlugin() = default;

    /// The current instance, which stays alive while the result is held,
    /// however the handle moves meanwhile; null for an empty handle.
    std::shared_ptr<T> Get() const
    {
      return this->slot ? this->slot->Current() : nullptr;
    }

    /// Calls on the current instance: `handle->Function()`. Only on a
    /// handle that is not empty.
    Use operator->() const { return Use(this->Get()); }

    /// Whether the handle holds an instance (it always does once made).
    explicit operator bool() const noexcept { return this->slot != nullptr; }

  private:
    friend class Catalog;
    explicit LivePlugin(std::shared_ptr<detail::LiveSlotOf<T>> slot)
        : slot(std::move(slot))
    {
    }

    std::shared_ptr<detail::LiveSlotOf<T>> slot;
  };

  template <class T>
  LivePlugin<T> Catalog::CreateLive(const std::string &nameOrAlias) const
  {
    // Messages wait until every lock is released, and name this call.
    const detail::MessageScope messages("tova::plugin::Catalog::CreateLive");
    std::shared_ptr<const void> origin;
    std::shared_ptr<T> instance =
        this->template PrivateCreate<T>(nameOrAlias, &origin);
    if (!instance)
      return LivePlugin<T>();
    auto slot =
        std::make_shared<detail::LiveSlotOf<T>>(*this, std::move(instance));
    this->PrivateFollow(slot, origin);
    return LivePlugin<T>(std::move(slot));
  }
}

#endif
