#include "render/shadow_mapper.h"

ShadowMapper* gShadowMapper = nullptr;

void CreateShadowMapper() {
  if (!gShadowMapper) gShadowMapper = new ShadowMapper;
}

void DestroyShadowMapper() {
  delete gShadowMapper;
  gShadowMapper = nullptr;
}
