// An application that calls the loader alone: with the compiler's
// --as-needed, it names only the loader library, which must bring the core
// library along by itself.
#include <iostream>

#include <tova/plugin/Loader.hpp>

int main()
{
  const tova::plugin::Loader loader;
  std::cout << "loaded: " << loader.AllPlugins().size() << '\n';
  return 0;
}
