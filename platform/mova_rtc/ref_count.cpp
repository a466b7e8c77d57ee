#include "platform/mova_rtc/velto_ref_count.h"

namespace velto {

RefCountInterface::RefCountInterface() : count_(0) {}
// A copy is a new object: it does not share the original's references.
RefCountInterface::RefCountInterface(const RefCountInterface&) : count_(0) {}
RefCountInterface& RefCountInterface::operator=(const RefCountInterface&) { return *this; }
RefCountInterface::~RefCountInterface() = default;

int RefCountInterface::AddRef() const { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

int RefCountInterface::Release() const {
  int left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

}  // namespace velto
