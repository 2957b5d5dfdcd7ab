#ifndef CATALOG_FIXTURE_COUNTER_HPP_
#define CATALOG_FIXTURE_COUNTER_HPP_

#include <tova/plugin/InterfaceVersion.hpp>

// The interface of the live handles' fixtures: a counter whose builds
// carry the count over to one another.
#ifndef CATALOG_COUNTER_MAJOR
#define CATALOG_COUNTER_MAJOR 1
#endif

namespace catalog_fixture
{
  class Counter
  {
  public:
    virtual ~Counter() = default;
    /// Counts one more; the count reached.
    virtual int Increment() = 0;
    /// Which build of the plugin runs.
    virtual int Build() const = 0;
  };
}

TOVA_PLUGIN_INTERFACE_VERSION(catalog_fixture::Counter, CATALOG_COUNTER_MAJOR,
                              0);

#endif
