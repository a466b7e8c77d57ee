// Intrusive reference-counting base of mova_rtc's objects. A new object starts
// with a count of 0; the Release that brings it back to 0 deletes it.
#pragma once

#include <atomic>

namespace velto {

class RefCountInterface {
 public:
  int AddRef() const;
  int Release() const;

 protected:
  RefCountInterface();
  RefCountInterface(const RefCountInterface&);
  RefCountInterface& operator=(const RefCountInterface&);
  virtual ~RefCountInterface();

 private:
  mutable std::atomic<int> count_;
};

}  // namespace velto
