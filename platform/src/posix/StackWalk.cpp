// The stack walk through the unwinder of the Itanium C++ ABI, which GCC's
// and LLVM's runtimes provide wherever they run.
#include "platform/StackWalk.hpp"

#include <unwind.h>

namespace tova::plugin::platform
{
  namespace
  {
    struct Walk
    {
      FrameVisitor visit;
      void *context;
    };

    _Unwind_Reason_Code VisitFrame(_Unwind_Context *frame, void *argument)
    {
      const Walk &walk = *static_cast<const Walk *>(argument);
      int beforeInstruction = 0;
      std::uintptr_t address = _Unwind_GetIPInfo(frame, &beforeInstruction);
      // A return address may lie just past the caller's last instruction;
      // the call itself is one byte earlier.
      if (!beforeInstruction && address > 0)
        --address;
      return walk.visit(address, walk.context) ? _URC_NO_REASON
                                               : _URC_END_OF_STACK;
    }
  }

  void WalkStack(FrameVisitor visit, void *context)
  {
    Walk walk{visit, context};
    _Unwind_Backtrace(&VisitFrame, &walk);
  }
} // namespace tova::plugin::platform
