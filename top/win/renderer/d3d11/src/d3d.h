// The Direct3D names as the renderer's sources use them.
#pragma once

#include <system_error>

#include "platform/com/com_ptr.h"
#include "platform/d3d11/d3d11.h"
#include "top/orvo_sdk/src/win_error.h"

namespace velto {

using namespace pelora::d3d11;  // NOLINT: the system's names, unqualified
using pelora::com::ComPtr;
using pelora::win::HRESULT;

inline std::error_code D3dError(HRESULT hr) { return win::error::make_d3d_error(hr); }

inline bool IsDeviceLost(HRESULT hr) {
  return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET;
}

}  // namespace velto
