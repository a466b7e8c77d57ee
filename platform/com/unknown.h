// IUnknown, interface ids, and a base that implements IUnknown for COM
// objects of our own (completion handlers, notification clients, models of
// system objects).
#pragma once

#include "platform/windows/types.h"

#include <atomic>
#include <cstdint>
#include <tuple>

namespace pelora::com {

using win::HRESULT;
using ULONG = std::uint32_t;

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using REFIID = const IID&;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Slots 0 QueryInterface, 1 AddRef, 2 Release; no virtual destructor, as on
// the system: an object is destroyed only by its own Release.
class IUnknown {
 public:
  static constexpr IID kIid = IID_IUnknown;
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Each interface names its id as `static constexpr IID kIid`.
template <class Interface>
inline constexpr IID iid_of = Interface::kIid;

// Implements IUnknown for an object exposing Interfaces... (each derived
// from IUnknown). The creator holds the first reference: the count starts
// at 1, and the Release that brings it to 0 deletes the object.
template <class... Interfaces>
class Object : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0);

 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return static_cast<HRESULT>(0x80004003u);  // E_POINTER
    *object = nullptr;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((riid == iid_of<Interfaces> && *object == nullptr
            ? void(*object = static_cast<Interfaces*>(this))
            : void()),
       ...);
    }
    if (*object == nullptr) return win::E_NOINTERFACE;
    AddRef();
    return win::S_OK;
  }
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<ULONG> count_{1};
};

}  // namespace pelora::com
