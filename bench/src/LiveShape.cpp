// A shape whose live handles follow new builds with its state: two
// editions, which the catalog's move benchmark puts in place in turn.
#include <cstdint>
#include <string>
#include <string_view>

#include <bench/Shape.hpp>
#include <tova/plugin/Register.hpp>
#include <tova/plugin/Reloadable.hpp>

namespace bench
{
  class LiveShape : public Shape, public tova::plugin::Reloadable
  {
  public:
    double area() const override { return this->side * LIVE_SHAPE_EDITION; }

    std::uint32_t StateVersion() const override { return 1; }

    std::string SaveState() const override
    {
      return std::to_string(this->side);
    }

    void RestoreState(std::string_view state, std::uint32_t) override
    {
      this->side = std::stod(std::string(state));
    }

  private:
    double side = 1;
  };
}

TOVA_PLUGIN_REGISTER(bench::LiveShape, bench::Shape);
