// Per-thread COM apartments. A thread enters an apartment with its first
// successful CoInitializeEx and leaves it when CoUninitialize has balanced
// every successful call; asking for the other model meanwhile is refused
// and not counted.
#pragma once

#include "platform/windows/types.h"

#include <optional>

namespace pelora::com {

using win::DWORD;
using win::HRESULT;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// S_OK on entering, S_FALSE when already in an apartment of the same model
// (counted: it needs its own CoUninitialize), RPC_E_CHANGED_MODE for the
// other model.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// One step back; a call without a matching initialisation does nothing.
void CoUninitialize();

// Tests: the calling thread's next `times` CoInitializeEx calls return
// `result` and enter nothing.
void FailCoInitialize(HRESULT result, int times);

// The calling thread's balance of successful initialisations.
int ApartmentInitCount();
// The calling thread's apartment model, none outside an apartment.
std::optional<DWORD> ApartmentModel();

}  // namespace pelora::com
