#ifndef TOVA_PLUGIN_DETAIL_LIVESLOTOF_HPP_
#define TOVA_PLUGIN_DETAIL_LIVESLOTOF_HPP_

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Reloadable.hpp>
#include <tova/plugin/detail/LiveSlot.hpp>

namespace tova::plugin::detail
{
  /// The instance's `Reloadable` part, or null when it has none.
  template <class T>
  Reloadable *ReloadablePartOf(T *instance)
  {
    if constexpr (std::is_polymorphic_v<T>)
      return dynamic_cast<Reloadable *>(
          const_cast<std::remove_cv_t<T> *>(instance));
    else
      return nullptr;
  }

  /// What the exception being handled says.
  inline std::string TextOfCurrentException()
  {
    try
    {
      throw;
    }
    catch (const std::exception &exception)
    {
      return exception.what();
    }
    catch (...)
    {
      return "an exception that is not a std::exception";
    }
  }

  /// \brief The slot that the copies of one `LivePlugin<T>` share: the
  /// current instance, and how to move it to a new version of its plugin.
  template <class T>
  class LiveSlotOf final : public LiveSlot
  {
  public:
    LiveSlotOf(const Catalog &catalog, std::shared_ptr<T> instance)
        : catalog(catalog), instance(std::move(instance))
    {
    }

    /// The current instance, shared for as long as the caller holds it.
    std::shared_ptr<T> Current() const
    {
      std::lock_guard<std::mutex> lock(this->mutex);
      return this->instance;
    }

    LiveMove MoveTo(const std::string &pluginName) override
    {
      LiveMove move;
      const std::shared_ptr<T> running = this->Current();
      const Reloadable *const from = ReloadablePartOf(running.get());
      if (!from)
      {
        move.outcome = LiveMoveOutcome::RunningNotReloadable;
        return move;
      }
      std::shared_ptr<T> next;
      try
      {
        next = this->catalog.template PrivateCreate<T>(pluginName,
                                                       &move.origin);
      }
      catch (...)
      {
        // A constructor's exception, which a refresh does not pass on.
        move.outcome = LiveMoveOutcome::NotConstructed;
        move.exception = TextOfCurrentException();
        return move;
      }
      Reloadable *const to = ReloadablePartOf(next.get());
      if (!next)
        move.outcome = LiveMoveOutcome::NotMade;
      else if (!to)
        move.outcome = LiveMoveOutcome::NotReloadable;
      else
        move.outcome = Carry(*from, *to, move.exception);
      if (move.outcome == LiveMoveOutcome::Moved)
        this->Replace(std::move(next));
      return move;
    }

  private:
    /// Hands `from`'s state to `to`.
    static LiveMoveOutcome Carry(const Reloadable &from, Reloadable &to,
                                 std::string &exception)
    {
      std::uint32_t version = 0;
      std::string state;
      try
      {
        version = from.StateVersion();
        state = from.SaveState();
      }
      catch (...)
      {
        exception = TextOfCurrentException();
        return LiveMoveOutcome::StateNotGiven;
      }
      try
      {
        to.RestoreState(state, version);
      }
      catch (...)
      {
        exception = TextOfCurrentException();
        return LiveMoveOutcome::StateRefused;
      }
      return LiveMoveOutcome::Moved;
    }

    /// Puts `next` in the slot; the previous instance goes (when no use of
    /// it is under way) after the lock is released, since its destructor
    /// is plugin code.
    void Replace(std::shared_ptr<T> next)
    {
      {
        std::lock_guard<std::mutex> lock(this->mutex);
        this->instance.swap(next);
      }
    }

    const Catalog &catalog;
    mutable std::mutex mutex;
    std::shared_ptr<T> instance;
  };
}

#endif
