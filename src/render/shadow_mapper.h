#pragma once
// Shadow maps and the surfaces they render into.
//
// Stand-in: no scene draws shadows yet, so there are no surfaces to make or lose; the
// device-reset sequence still calls both operations in their place.
class ShadowMapper {
 public:
  void ReleaseShadowSurfaces() {}
  void CreateShadowSurfaces() {}
};

extern ShadowMapper* gShadowMapper;
void CreateShadowMapper();
void DestroyShadowMapper();
