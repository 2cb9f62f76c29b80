// One level of a record class that adds values of its own: the class (Self) gives its table of
// values as Self::Fields(), and this level reads them after its base's values and writes them
// after its base's. Self's constructor calls SetOwnDefaults() once its members exist.
//
// With OwnComparison the level has its own IsEqual and CopyFrom over the values flagged
// kCompared: after its base level's, or, for a class right below CBTCfg, alone (root, subkey and
// path are not compared then). Without it the base level's serve.
#pragma once

#include <span>
#include <type_traits>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_fields.h"

namespace tarnwell {

template <class Self, class Base, bool OwnComparison = true>
class CBTCfgLevel : public Base {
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
    requires OwnComparison
  {
    if constexpr (!kTopLevel)
      if (!Base::IsEqual(other)) return false;
    return cfg::FieldsEqual<Self>(self(), other, Self::Fields());
  }
  void CopyFrom(const Self& other)
    requires OwnComparison
  {
    if constexpr (!kTopLevel) Base::CopyFrom(other);
    cfg::CopyFields<Self>(self(), other, Self::Fields());
  }
  bool operator==(const Self& other) const
    requires OwnComparison
  {
    return IsEqual(other);
  }

 protected:
  void SetOwnDefaults() { cfg::SetDefaults<Self>(self(), Self::Fields()); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace tarnwell
