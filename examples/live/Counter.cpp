// A counting plugin whose running instances follow new builds with their
// count: edition 2 is the change that scripts/demo builds while the
// application runs.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <counting/Counter.hpp>
#include <tova/plugin/Register.hpp>
#include <tova/plugin/Reloadable.hpp>

namespace counting
{
  class Tally : public Counter, public tova::plugin::Reloadable
  {
  public:
    int Increment() override { return ++this->count; }

    std::string Describe() const override
    {
      return "edition " + std::to_string(COUNTER_EDITION);
    }

    // The state is the count in decimal, in every edition so far.
    std::uint32_t StateVersion() const override { return 1; }

    std::string SaveState() const override
    {
      return std::to_string(this->count);
    }

    void RestoreState(std::string_view state,
                      std::uint32_t fromVersion) override
    {
      if (fromVersion != 1)
        throw std::runtime_error("unknown state version " +
                                 std::to_string(fromVersion));
      this->count = std::stoi(std::string(state));
    }

  private:
    int count = 0;
  };
}

TOVA_PLUGIN_REGISTER(counting::Tally, counting::Counter);
TOVA_PLUGIN_ALIASES(counting::Tally, "counter");
