#ifndef TOVA_PLUGIN_RELOADABLE_HPP_
#define TOVA_PLUGIN_RELOADABLE_HPP_

/// \file
/// What a plugin class implements so that the live handles of an
/// application (`tova::plugin::LivePlugin`) carry its running instances
/// over to a new version of its library, with their state:
/// \code
///   class Counter : public app::Counter, public tova::plugin::Reloadable
///   {
///   public:
///     std::uint32_t StateVersion() const override { return 1; }
///     std::string SaveState() const override { return std::to_string(count); }
///     void RestoreState(std::string_view state, std::uint32_t) override
///     {
///       count = std::stoi(std::string(state));
///     }
///   private:
///     int count = 0;
///   };
/// \endcode
/// Register the class with its interfaces as usual; `Reloadable` needs no
/// registration.

#include <cstdint>
#include <string>
#include <string_view>

#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin
{
  /// \brief A plugin instance whose state can move to an instance of a
  /// newer (or older) version of its plugin.
  ///
  /// When a live handle moves, the catalog makes an instance of the new
  /// version and, if both are `Reloadable`, hands it the running
  /// instance's `SaveState()` with its `StateVersion()`. The format of the
  /// state is the plugin's own; the framework only carries it.
  class TOVA_PLUGIN_EXPORT Reloadable
  {
  public:
    /// Defined in the core library, so that every plugin library and the
    /// application share one type for `dynamic_cast` to find.
    virtual ~Reloadable();

    /// The version of the format that `SaveState` writes; raise it when
    /// the format changes, so that a newer version can read older states.
    virtual std::uint32_t StateVersion() const = 0;

    /// The instance's state, in the plugin's own format. May throw: the
    /// handle then keeps this instance.
    virtual std::string SaveState() const = 0;

    /// Takes the state that an instance of another version of the plugin
    /// gave, written in its format `fromVersion`. Throws to refuse it (a
    /// format it cannot read, a state it cannot take): the handle then
    /// keeps the running instance, and this one goes.
    virtual void RestoreState(std::string_view state,
                              std::uint32_t fromVersion) = 0;

  protected:
    /// Made only as the part of a plugin class.
    Reloadable() = default;
    /// Copied only with the plugin class that it is part of.
    Reloadable(const Reloadable &) = default;
    /// Assigned only with the plugin class that it is part of.
    Reloadable &operator=(const Reloadable &) = default;
  };
}

#endif
