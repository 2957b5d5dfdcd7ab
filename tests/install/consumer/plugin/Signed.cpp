// A plugin that says when its code runs: its library's start-up writes a
// line, so a refused library shows that none of it ran.
#include <iostream>

#include <consumer/Greeter.hpp>
#include <tova/plugin/Register.hpp>

namespace consumer
{
  class Signed : public Greeter
  {
  public:
    std::string Greet(const std::string &whom) const override
    {
      return "signed hello, " + whom;
    }
  };

  namespace
  {
    const bool announced = (std::cout << "signed plugin: code ran\n", true);
  }
}

TOVA_PLUGIN_REGISTER(consumer::Signed, consumer::Greeter);
TOVA_PLUGIN_ALIASES(consumer::Signed, "signed");
