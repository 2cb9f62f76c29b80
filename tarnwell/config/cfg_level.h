// One level of a record class that adds values of its own: the class (Self) gives its table of
// values as Self::Fields(), and this level reads them after its base's values and writes them
// after its base's. Self's constructor calls SetOwnDefaults() once its members exist.
//
// The level's own IsEqual and CopyFrom cover the values flagged kCompared after its base level's
// (Own); for a class right below CBTCfg, Own covers them alone and OwnAndBase adds root, subkey
// and path. With None the base level's serve.
#pragma once

#include <span>
#include <type_traits>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_fields.h"

namespace tarnwell {

enum class LevelCompare { None, Own, OwnAndBase };

template <class Self, class Base, LevelCompare Compare = LevelCompare::Own>
class CBTCfgLevel : public Base {
  static constexpr bool kOwnComparison = Compare != LevelCompare::None;
  static constexpr bool kWithBase = !std::is_same_v<Base, CBTCfg> || Compare == LevelCompare::OwnAndBase;
  static constexpr bool kTopLevel = std::is_same_v<Base, CBTCfg>;

 public:
  using Base::Base;
  using Base::CopyFrom;
  using Base::IsEqual;

  LONG GetAll(HKEY key) override {
    if constexpr (!kTopLevel) Base::GetAll(key);
    cfg::ReadFields<Self>(key, self(), Self::Fields());
    return ERROR_SUCCESS;
  }
  LONG PutAll(HKEY key) override {
    if constexpr (!kTopLevel) Base::PutAll(key);
    return cfg::WriteFields<Self>(key, self(), Self::Fields());
  }
  bool IsEqual(const Self& other) const
    requires kOwnComparison
  {
    if constexpr (kWithBase)
      if (!Base::IsEqual(other)) return false;
    return cfg::FieldsEqual<Self>(self(), other, Self::Fields());
  }
  void CopyFrom(const Self& other)
    requires kOwnComparison
  {
    if constexpr (kWithBase) Base::CopyFrom(other);
    cfg::CopyFields<Self>(self(), other, Self::Fields());
  }
  friend bool operator==(const Self& a, const Self& b)
    requires kOwnComparison
  {
    return a.IsEqual(b);
  }

 protected:
  void SetOwnDefaults() { cfg::SetDefaults<Self>(self(), Self::Fields()); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace tarnwell
