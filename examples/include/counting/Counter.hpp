#ifndef COUNTING_COUNTER_HPP_
#define COUNTING_COUNTER_HPP_

#include <string>

#include <tova/plugin/InterfaceVersion.hpp>

// The interface that the live example's application and its counting
// plugin share.
namespace counting
{
  class Counter
  {
  public:
    virtual ~Counter() = default;
    /// Counts one more; the count reached.
    virtual int Increment() = 0;
    /// Which build of the plugin this is, in words.
    virtual std::string Describe() const = 0;
  };
}

TOVA_PLUGIN_INTERFACE_VERSION(counting::Counter, 1, 0);

#endif
