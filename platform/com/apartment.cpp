/*
 * Tracks each thread's COM apartment as a thread-local count and model: the first successful
 * CoInitializeEx fixes the model, and later calls either count or are refused. An injected fault,
 * armed per thread by FailCoInitialize, is returned before any of this.
 */
#include "platform/com/apartment.h"

namespace pelora::com {
namespace {

struct Apartment {
  int count = 0;
  bool multithreaded = false;
};

thread_local Apartment t_apartment;
thread_local HRESULT t_fault = 0;
thread_local int t_faults_left = 0;

}  // namespace

HRESULT CoInitializeEx(void*, DWORD coinit) {
  if (t_faults_left > 0) {
    --t_faults_left;
    return t_fault;
  }
  // Only the apartment-threaded bit decides the model; flags such as COINIT_DISABLE_OLE1DDE are
  // ignored.
  const bool multithreaded = (coinit & COINIT_APARTMENTTHREADED) == 0;
  auto& a = t_apartment;
  if (a.count == 0) {
    a.multithreaded = multithreaded;
    a.count = 1;
    return win::S_OK;
  }
  // A refused call leaves the count as it is, so it needs no CoUninitialize.
  if (a.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  ++a.count;
  return win::S_FALSE;
}

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

void FailCoInitialize(HRESULT result, int times) {
  t_fault = result;
  t_faults_left = times;
}

int ApartmentInitCount() { return t_apartment.count; }

std::optional<DWORD> ApartmentModel() {
  if (t_apartment.count == 0) return std::nullopt;
  return t_apartment.multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
}

}  // namespace pelora::com
