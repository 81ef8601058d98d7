/*
 * Turns Direct3D fixed-function state into GLSL programs and caches the linked results.
 * BuildFfpKey boils the render states, stage states, vertex format and bound texture kinds down to
 * an FfpKey; the source generators then read that key rather than the live state, so whatever
 * changes the generated text has to be in it. VertexSource and FragmentSource write the
 * fixed-function halves, while ShaderVertexSource and PixelShaderSource wrap translated shader
 * bodies in the same v_* interface, so either kind of vertex half can link with either kind of
 * fragment half. FfpCache::Get looks the key up, generates and compiles on a miss, and stores the
 * program with its uniform locations, remembering failures too.
 */
#include "platform/gfx/gl/ffp.h"

#include "platform/gfx/gl/shader_ps.h"

#include <cstdio>
#include <sstream>

#include "platform/os/log.h"

namespace gfx::gl {

// Each coordinate set owns two bits of the FVF from bit 16 up, so set 1 is read with a shift of 18
// and set 7 with a shift of 30. A larger set would shift past the 32 bits. The field value zero
// means two components, which is why 2 is the default case.
uint32_t TexCoordComponents(uint32_t fvf, uint32_t set) {
  switch ((fvf >> (16 + set * 2)) & 3) {
    case D3DFVF_TEXTUREFORMAT1: return 1;
    case D3DFVF_TEXTUREFORMAT3: return 3;
    case D3DFVF_TEXTUREFORMAT4: return 4;
    default: return 2;
  }
}

// Hashes the raw bytes of the key, any padding included, so two keys that compare equal must also
// agree byte for byte or they land in different buckets. The xor comes before the multiplication,
// which spreads each byte over the higher bits before the next one arrives.
size_t FfpKeyHash::operator()(const FfpKey& key) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof key; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return size_t(h);
}

namespace {

// Tells which arguments an operation reads, so that a texture named in an ignored argument does
// not count. Only the three-operand operations use arg0; most of the rest read arg1 and arg2.
bool UsesArg(uint32_t op, int which) {
  // which: 0 = arg0, 1 = arg1, 2 = arg2
  switch (op) {
    case D3DTOP_DISABLE: return false;
    case D3DTOP_SELECTARG1: return which == 1;
    case D3DTOP_SELECTARG2: return which == 2;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return true;
    case D3DTOP_PREMODULATE: return which == 1;
    default: return which != 0;
  }
}

// The mask drops the complement and alpha-replicate bits, so a modified texture argument still
// counts as a texture read.
bool ArgIsTexture(uint32_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }

// An operation that reads the stage's texture when none is bound passes the current colour
// through, as Direct3D does.
bool InvalidWithoutTexture(uint32_t op, const uint8_t args[3]) {
  if (op == D3DTOP_DISABLE) return false;
  for (int i = 0; i < 3; ++i)
    if (UsesArg(op, i) && ArgIsTexture(args[i])) return true;
  // These two operations blend by the texture's alpha even when neither argument names the
  // texture.
  return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM;
}

// Whether the level of detail can change what stage s reads: when it chooses between mip
// levels, or between the minifying and magnifying filters. (A texture's level count is fixed
// at its creation, unlike its SetLOD, so the answer holds as long as the texture is bound.)
// Anisotropic filtering keeps the driver's own footprint, which a program-computed level of
// detail would switch off.
bool LevelOfDetailMatters(const StateModel& state, uint32_t s) {
  const uint32_t* ss = state.stageStates[s];
  const uint32_t min = ss[D3DTSS_MINFILTER], mag = ss[D3DTSS_MAGFILTER];
  // This test comes first because anisotropic is numbered above linear and would otherwise pass
  // the comparison below as an ordinary linear filter.
  if (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC) return false;
  // One filter smooths and the other does not, so the point where minifying turns into magnifying
  // is visible even with a single mip level. Linear minifying with point magnifying returns true
  // here, while linear with linear goes on to the mip test.
  if ((min >= D3DTEXF_LINEAR) != (mag >= D3DTEXF_LINEAR)) return true;
  BaseTexture* texture = state.textures[s].Get();
  return ss[D3DTSS_MIPFILTER] != D3DTEXF_NONE && texture && texture->GetLevelCount() > 1;
}

}  // namespace

// Reduces the state to what the generators need. Values that cannot affect the program are left at
// their defaults, so states differing only in unused settings share one program. The textures
// array gives the kind bound at each stage; allStages is for pixel shaders, which may read
// coordinates and textures of a stage the combiner has switched off.
FfpKey BuildFfpKey(const StateModel& state, uint32_t fvf, const TexKind textures[kMaxStages], bool allStages) {
  FfpKey key;
  key.pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  key.flatShading = state.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  key.specularEnable = state.renderStates[D3DRS_SPECULARENABLE] != 0;
  // An alpha test that passes everything is treated like a disabled one, so both give the same key
  // and no discard in the program.
  if (state.renderStates[D3DRS_ALPHATESTENABLE] && state.renderStates[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    key.alphaFunc = uint8_t(state.renderStates[D3DRS_ALPHAFUNC]);
  // Zero stands for no alpha test. Out-of-range values are folded into it here because the
  // function later indexes kCompare, which has entries for 0 to 8 only.
  if (key.alphaFunc > D3DCMP_ALWAYS || key.alphaFunc < D3DCMP_NEVER) key.alphaFunc = 0;
  // The FVF's count field can hold more than eight, hence the limit; the bit mask then fits in
  // eight bits. Three sets give (1 << 3) - 1 = 7, one bit for each of sets 0 to 2.
  const uint32_t texCount = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  key.texCoordSets = uint8_t((1u << texCount) - 1);
  const uint32_t* rs = state.renderStates;
  key.hasSpecular = (fvf & D3DFVF_SPECULAR) != 0;
  // Pre-transformed vertices skip lighting and blending altogether, so these fields stay at their
  // defaults whatever the render states say.
  if (!key.pretransformed) {
    key.hasNormal = (fvf & D3DFVF_NORMAL) != 0;
    // Weights stored after the position; VERTEXBLEND says how many of them are used.
    const uint32_t position = fvf & D3DFVF_POSITION_MASK;
    const uint32_t stored = position >= D3DFVF_XYZB1 ? (position - D3DFVF_XYZ) / 2 : 0;
    const uint32_t blend = rs[D3DRS_VERTEXBLEND];
    if (blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS) key.blendWeights = uint8_t(std::min(blend, stored));
    if (rs[D3DRS_LIGHTING]) {
      key.lighting = 1;
      key.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
      key.normalizeNormals = rs[D3DRS_NORMALIZENORMALS] != 0;
      // Picks where a material colour comes from. A vertex colour is used only if COLORVERTEX is
      // on and the vertex format really contains it; otherwise the material constant stands in, so
      // the program does not read an attribute the vertices do not supply.
      auto source = [&](RenderState which) -> uint8_t {
        if (!rs[D3DRS_COLORVERTEX]) return kSourceMaterial;
        const uint32_t value = rs[which];
        if (value == D3DMCS_COLOR1 && (fvf & D3DFVF_DIFFUSE)) return kSourceDiffuse;
        if (value == D3DMCS_COLOR2 && (fvf & D3DFVF_SPECULAR)) return kSourceSpecular;
        return kSourceMaterial;
      };
      key.diffuseSource = source(D3DRS_DIFFUSEMATERIALSOURCE);
      key.ambientSource = source(D3DRS_AMBIENTMATERIALSOURCE);
      key.specularSource = source(D3DRS_SPECULARMATERIALSOURCE);
      key.emissiveSource = source(D3DRS_EMISSIVEMATERIALSOURCE);
    }
  }
  // Table fog takes precedence when both modes are valid. Vertex fog needs an eye-space position,
  // which pre-transformed vertices lack, so they fall through to the specular alpha.
  if (rs[D3DRS_FOGENABLE]) {
    const uint32_t table = rs[D3DRS_FOGTABLEMODE], vertex = rs[D3DRS_FOGVERTEXMODE];
    auto valid = [](uint32_t mode) { return mode >= D3DFOG_EXP && mode <= D3DFOG_LINEAR; };
    if (valid(table)) {
      // Table fog reads the depth per pixel: pre-transformed z, or for untransformed
      // vertices the projected z under an orthogonal projection and the eye depth (w) otherwise.
      key.fog = kFogTable;
      key.fogMode = uint8_t(table);
      const Matrix& p = state.transforms[D3DTS_PROJECTION];
      // With row vectors the fourth column produces the clip w. If it is (0, 0, 0, 1), w is 1 for
      // any point and carries no depth, so the projected z has to be used instead.
      const bool orthogonal = p.m[0][3] == 0 && p.m[1][3] == 0 && p.m[2][3] == 0 && p.m[3][3] == 1;
      key.fogDepth = key.pretransformed ? kFogScreenZ : orthogonal ? kFogProjectedZ : kFogClipW;
    } else if (valid(vertex) && !key.pretransformed) {
      key.fog = kFogVertex;
      key.fogMode = uint8_t(vertex);
      // Range fog measures the straight distance to the eye; otherwise only the depth along the
      // view axis counts, so fog at the screen edges is thinner than with range.
      key.fogDepth = rs[D3DRS_RANGEFOGENABLE] ? kFogRange : kFogEyeZ;
    } else {
      // No fog computation: the factor is the vertex's specular alpha.
      key.fog = kFogSpecularAlpha;
    }
  }
  // The combiner chain stops at its first disabled or invalid stage. Later stages are reset even
  // if their own states look active, both to match the generators, which stop there too, and to
  // keep leftover states from splitting the cache. The generators recognise such a stage by
  // D3DTOP_DISABLE, so a default StageKey has to carry it.
  bool ended = false;
  for (uint32_t s = 0; s < kMaxStages; ++s) {
    StageKey& k = key.stages[s];
    const uint32_t* ss = state.stageStates[s];
    uint32_t colorOp = ss[D3DTSS_COLOROP];
    // A pixel shader replaces the combiner: every stage keeps its coordinates and texture.
    if (allStages) colorOp = D3DTOP_SELECTARG1;
    if (ended || colorOp == D3DTOP_DISABLE || colorOp < 1 || colorOp > D3DTOP_LERP) {
      ended = true;
      k = StageKey{};
      continue;
    }
    uint32_t alphaOp = ss[D3DTSS_ALPHAOP];
    // An invalid alpha operation becomes a disabled one, which does not end the chain:
    // FragmentSource then passes the current alpha through.
    if (alphaOp < 1 || alphaOp > D3DTOP_LERP) alphaOp = D3DTOP_DISABLE;
    // Six bits cover the source selector (low four), the complement bit and the alpha-replicate
    // bit, which is all that Arg interprets.
    k.colorArg[0] = uint8_t(ss[D3DTSS_COLORARG0] & 0x3F);
    k.colorArg[1] = uint8_t(ss[D3DTSS_COLORARG1] & 0x3F);
    k.colorArg[2] = uint8_t(ss[D3DTSS_COLORARG2] & 0x3F);
    k.alphaArg[0] = uint8_t(ss[D3DTSS_ALPHAARG0] & 0x3F);
    k.alphaArg[1] = uint8_t(ss[D3DTSS_ALPHAARG1] & 0x3F);
    k.alphaArg[2] = uint8_t(ss[D3DTSS_ALPHAARG2] & 0x3F);
    k.texture = textures[s];
    // Only 2D and cube lookups have a form with a computed level of detail in AppendSampler. The
    // flag is part of the key because it changes the text of the lookup, so changing a filter can
    // select another program.
    k.ownLod = (k.texture == TexKind::Tex2D || k.texture == TexKind::Cube) && LevelOfDetailMatters(state, s);
    // Colour and alpha are judged separately: a stage may lose its colour operation for want of a
    // texture and still keep a valid alpha operation. At stage 0 the current colour is the diffuse
    // colour, so an untextured MODULATE of texture and diffuse yields plain diffuse.
    if (k.texture == TexKind::None) {
      if (InvalidWithoutTexture(colorOp, k.colorArg)) {
        colorOp = D3DTOP_SELECTARG1;
        k.colorArg[1] = D3DTA_CURRENT;
      }
      if (InvalidWithoutTexture(alphaOp, k.alphaArg)) {
        alphaOp = D3DTOP_SELECTARG1;
        k.alphaArg[1] = D3DTA_CURRENT;
      }
      // The bump operations read the texture implicitly and InvalidWithoutTexture does not list
      // them, so they need their own test.
      if (colorOp == D3DTOP_BUMPENVMAP || colorOp == D3DTOP_BUMPENVMAPLUMINANCE) colorOp = D3DTOP_SELECTARG1,
                                                                                 k.colorArg[1] = D3DTA_CURRENT;
    }
    k.colorOp = uint8_t(colorOp);
    k.alphaOp = uint8_t(alphaOp);
    k.resultTemp = (ss[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
    // TEXCOORDINDEX packs two values: the coordinate set in the low bits and the generation mode
    // from bit 16 up. 0x20001 means set 1 with mode 2. The mask also keeps the set within the
    // eight that the programs declare.
    k.texCoord = uint8_t(ss[D3DTSS_TEXCOORDINDEX] & 7);
    k.inputComponents = uint8_t(TexCoordComponents(fvf, k.texCoord));
    const uint32_t flags = ss[D3DTSS_TEXTURETRANSFORMFLAGS];
    // The low byte is the component count and the projection flag lies above it. COUNT3 with
    // PROJECTED therefore gives count 3 and a division by the third component.
    const uint32_t count = flags & 0xFF;
    if (!key.pretransformed) {
      const uint32_t gen = ss[D3DTSS_TEXCOORDINDEX] >> 16;
      // The mode is stored by number, so the kTexGen constants must keep Direct3D's numbering.
      // Unknown modes fall back to the vertex's own coordinates.
      k.texGen = gen <= kTexGenReflection ? uint8_t(gen) : uint8_t(kTexGenNone);
      if (count >= D3DTTFF_COUNT1 && count <= D3DTTFF_COUNT4) k.transformCount = uint8_t(count);
    } else if (count >= D3DTTFF_COUNT1 && count <= D3DTTFF_COUNT4) {
      // Pre-transformed coordinates are not transformed, but a projected lookup still divides.
      k.transformCount = uint8_t(count);
    }
    // With fewer than two components there would be nothing left to divide after taking the
    // divisor. Later code relies on a projected stage having a count of 2 to 4 when it indexes
    // "xyzw".
    k.projected = k.transformCount >= 2 && (flags & D3DTTFF_PROJECTED) != 0;
  }
  return key;
}

namespace {

// Indexed by the D3DCMP value. Entry 0 is a placeholder for no test, and the entry for NEVER is
// bypassed because AppendFogAndAlphaTest writes a plain discard for it.
const char* kCompare[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};

// Builds the GLSL text of one argument as a vec4. The result is a name, a constructor call or a
// parenthesised expression, so OpExpr can append .a without changing the precedence.
std::string Arg(uint32_t stage, uint32_t arg) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "diffuse"; break;
    case D3DTA_CURRENT: base = "cur"; break;
    case D3DTA_TEXTURE: base = "t" + std::to_string(stage); break;
    case D3DTA_TFACTOR: base = "u_tfactor"; break;
    case D3DTA_SPECULAR: base = "specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    default: base = "cur"; break;
  }
  // Replication goes first and the complement wraps it: a texture argument of stage 2 with both
  // modifiers becomes (1.0 - vec4(t2.a)).
  if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
  if (arg & D3DTA_COMPLEMENT) base = "(1.0 - " + base + ")";
  return base;
}

// The expression of an operation on vec4 arguments; the caller takes .rgb or .a.
std::string OpExpr(uint32_t op, uint32_t stage, const std::string& a0, const std::string& a1, const std::string& a2) {
  // The stage's texel variable, for operations that use its alpha without naming it as an
  // argument. FragmentSource declares it before the expression is used.
  const std::string t = "t" + std::to_string(stage);
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return "(" + a1 + " * " + a2 + ")";
    case D3DTOP_MODULATE2X: return "(2.0 * " + a1 + " * " + a2 + ")";
    case D3DTOP_MODULATE4X: return "(4.0 * " + a1 + " * " + a2 + ")";
    case D3DTOP_ADD: return "(" + a1 + " + " + a2 + ")";
    case D3DTOP_ADDSIGNED: return "(" + a1 + " + " + a2 + " - 0.5)";
    case D3DTOP_ADDSIGNED2X: return "(2.0 * (" + a1 + " + " + a2 + " - 0.5))";
    case D3DTOP_SUBTRACT: return "(" + a1 + " - " + a2 + ")";
    case D3DTOP_ADDSMOOTH: return "(" + a1 + " + " + a2 + " - " + a1 + " * " + a2 + ")";
    // GLSL's mix returns its first operand at factor 0, so arg2 comes first: full alpha must
    // select arg1, as in Direct3D.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + t + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_tfactor.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", cur.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return "(" + a1 + " + " + a2 + " * (1.0 - " + t + ".a))";
    case D3DTOP_PREMODULATE: return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return "(" + a1 + " + " + a1 + ".a * " + a2 + ")";
    case D3DTOP_MODULATECOLOR_ADDALPHA: return "(" + a1 + " * " + a2 + " + " + a1 + ".a)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "((1.0 - " + a1 + ".a) * " + a2 + " + " + a1 + ")";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "((1.0 - " + a1 + ") * " + a2 + " + " + a1 + ".a)";
    // The factor 4 comes from expanding both arguments from 0..1 to -1..1, since (2a - 1)(2b - 1)
    // = 4(a - 0.5)(b - 0.5). The scalar fills all four channels, so the caller can take the alpha
    // from the same expression.
    case D3DTOP_DOTPRODUCT3: return "vec4(4.0 * dot(" + a1 + ".rgb - 0.5, " + a2 + ".rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return "(" + a0 + " + " + a1 + " * " + a2 + ")";
    case D3DTOP_LERP: return "(" + a0 + " * " + a1 + " + (1.0 - " + a0 + ") * " + a2 + ")";
    default: return a1;
  }
}

bool StageReadsTexture(const StageKey& k) {
  if (k.texture == TexKind::None || k.colorOp == D3DTOP_DISABLE) return false;
  return true;  // sampled whenever bound: ops such as BLENDTEXTUREALPHA read it implicitly
}

}  // namespace

namespace {

// Checks the stages from 0 upwards, so a stage counts as active only if no earlier one ended the
// chain.
bool StageActive(const FfpKey& key, uint32_t stage) {
  for (uint32_t s = 0; s <= stage; ++s)
    if (key.stages[s].colorOp == D3DTOP_DISABLE) return false;
  return true;
}

// Lighting of one vertex in view space: Direct3D's attenuation, range, spot cone and the
// Blinn half vector (towards the eye, or along z without a local viewer).
const char* kLightingFunction = R"(
uniform int u_lightCount;
uniform vec4 u_lightDiffuse[8], u_lightSpecular[8], u_lightAmbient[8];
uniform vec4 u_lightPosition[8];     // view space; w = light type
uniform vec4 u_lightDirection[8];    // view space, normalised
uniform vec4 u_lightAttenuation[8];  // constant, linear, quadratic, range
uniform vec4 u_lightSpot[8];         // cos(theta / 2), cos(phi / 2), falloff
uniform float u_materialPower;
void Lighting(vec3 p, vec3 n, vec3 toEye, out vec3 diffuse, out vec3 ambient, out vec3 specular) {
  diffuse = vec3(0.0);
  ambient = vec3(0.0);
  specular = vec3(0.0);
  for (int i = 0; i < u_lightCount; ++i) {
    vec3 l;
    float factor = 1.0;
    if (u_lightPosition[i].w == 3.0) {
      l = -u_lightDirection[i].xyz;
    } else {
      vec3 v = u_lightPosition[i].xyz - p;
      float d = length(v);
      if (d > u_lightAttenuation[i].w) continue;
      l = d > 0.0 ? v / d : vec3(0.0);
      float a = u_lightAttenuation[i].x + u_lightAttenuation[i].y * d + u_lightAttenuation[i].z * d * d;
      factor = a > 0.0 ? 1.0 / a : 1.0;
      if (u_lightPosition[i].w == 2.0) {
        float rho = dot(-l, u_lightDirection[i].xyz);
        if (rho <= u_lightSpot[i].y) continue;
        if (rho < u_lightSpot[i].x)
          factor *= pow((rho - u_lightSpot[i].y) / (u_lightSpot[i].x - u_lightSpot[i].y), u_lightSpot[i].z);
      }
    }
    ambient += factor * u_lightAmbient[i].rgb;
    float nl = dot(n, l);
    if (nl <= 0.0) continue;
    diffuse += factor * nl * u_lightDiffuse[i].rgb;
    float nh = dot(n, normalize(l + toEye));
    float highlight = u_materialPower == 0.0 ? 1.0 : (nh > 0.0 ? pow(nh, u_materialPower) : 0.0);
    specular += factor * highlight * u_lightSpecular[i].rgb;
  }
}
)";

// Writes the fog factor, 1 for no fog and 0 for full fog, from u_fog (start, end, density). With
// start 10 and end 50, a depth of 20 gives (50 - 20) / 40 = 0.75. The depth text is pasted in more
// than once, so it must be an expression without side effects.
std::string FogFactor(uint8_t mode, const std::string& depth, bool table) {
  switch (mode) {
    case D3DFOG_EXP: return "exp(-u_fog.z * " + depth + ")";
    case D3DFOG_EXP2: return "exp(-(u_fog.z * " + depth + ") * (u_fog.z * " + depth + "))";
    default:
      // Start equal to end: vertex fog covers everything, table fog is a step at the start.
      if (table)
        return "(u_fog.y == u_fog.x ? (" + depth + " < u_fog.x ? 1.0 : 0.0) : clamp((u_fog.y - " + depth +
               ") / (u_fog.y - u_fog.x), 0.0, 1.0))";
      return "(u_fog.y == u_fog.x ? 0.0 : clamp((u_fog.y - " + depth + ") / (u_fog.y - u_fog.x), 0.0, 1.0))";
  }
}

// Used for both the vertex output and the fragment input, because GLSL 3.30 refuses to link a
// varying whose interpolation qualifiers differ between the two.
const char* FogQualifier(const FfpKey& key) {
  // Screen-space depths interpolate linearly on the screen.
  return key.fog == kFogTable && key.fogDepth != kFogClipW ? "noperspective " : "";
}

// GL lets each driver approximate the level of detail of an implicit lookup, and drivers
// do: Mesa's softpipe takes the largest single derivative where llvmpipe takes the length
// of the derivative vectors, which moves distant oblique texturing by up to half a level.
// Where the level of detail matters, the program computes it with the formula both GL (its
// reference scale factor) and Direct3D's later specifications give: log2 of the longer of
// the two screen-space derivative vectors in texels. Cube maps measure them on the face the
// direction points at (face coordinates run -1..1, hence half the face size per unit).
// The sampler's bias and level limits still apply, as GL specifies for explicit levels.
const char kLevelOfDetail[] =
    "float Lod(vec2 x, vec2 y) { return 0.5 * log2(max(max(dot(x, x), dot(y, y)), 1e-30)); }\n"
    "vec2 CubeFaceDelta(vec3 c, vec3 d) {\n"
    "  vec3 a = abs(c);\n"
    "  if (a.x >= a.y && a.x >= a.z) return c.x == 0.0 ? vec2(0.0) : (d.yz * c.x - c.yz * d.x) / (c.x * c.x);\n"
    "  if (a.y >= a.z) return (d.xz * c.y - c.xz * d.y) / (c.y * c.y);\n"
    "  return (d.xy * c.z - c.xy * d.z) / (c.z * c.z);\n"
    "}\n";

// The end of every fragment program, fixed-function or shader: fog, then the alpha test on `cur`.
// What every fragment program starts with: the version and the interpolated inputs the
// vertex programs write.
void AppendFragmentInputs(std::ostringstream& s, const FfpKey& key) {
  // The flat qualifier has to match the one the vertex generators write for the same key.
  const char* flat = key.flatShading ? "flat " : "";
  s << "#version 330 core\n"
    << flat << "in vec4 v_diffuse;\n"
    << flat << "in vec4 v_specular;\n"
    << FogQualifier(key) << "in float v_fog;\n";
  // All eight sets are declared whatever the key uses, mirroring the vertex outputs, so the
  // interface does not depend on the stage count.
  for (int i = 0; i < 8; ++i) s << "in vec4 v_tc" << i << ";\n";
  // The helper functions must stand before the TexN functions that call them, as GLSL needs a
  // declaration before use.
  s << kLevelOfDetail;
}

// The sampler of stage i for the kind of texture bound there (none without a texture), and
// for 2D and cube textures TexN(c), the lookup.
void AppendSampler(std::ostringstream& s, const StageKey& k, uint32_t i) {
  const TexKind kind = k.texture;
  const std::string n = std::to_string(i);
  if (kind == TexKind::Tex2D || kind == TexKind::Cube) {
    const bool cube = kind == TexKind::Cube;
    s << "uniform " << (cube ? "samplerCube" : "sampler2D") << " s" << n << ";\n"
      << "vec4 Tex" << n << "(" << (cube ? "vec3" : "vec2") << " c) {\n";
    // The explicit form scales the screen derivatives to texels of level 0. In a 256-texel
    // texture, coordinates moving 1/64 per pixel cover 4 texels, so Lod gives 0.5 * log2(16) = 2,
    // the second mip below the base. For a cube the scale is half the face size, 128 for a
    // 256-texel face.
    if (!k.ownLod)
      s << "  return texture(s" << n << ", c);\n";
    else if (cube)
      s << "  float size = 0.5 * float(textureSize(s" << n << ", 0).x);\n"
        << "  vec3 x = dFdx(c), y = dFdy(c);\n"
        << "  return textureLod(s" << n << ", c, Lod(CubeFaceDelta(c, x) * size, CubeFaceDelta(c, y) * size));\n";
    else
      s << "  vec2 size = vec2(textureSize(s" << n << ", 0));\n"
        << "  return textureLod(s" << n << ", c, Lod(dFdx(c) * size, dFdy(c) * size));\n";
    s << "}\n";
  }
  if (IsDepthKind(kind)) s << "uniform sampler2DShadow s" << n << ";\n";
  // Only filtered depth textures need the helper below; it makes four comparisons and blends their
  // results, since averaging the depths first would give a wrong answer at edges.
  if (kind != TexKind::DepthFiltered) return;
  // The lookup points are moved to texel centres and the fraction left over becomes the blend
  // weight. On a 4-texel axis, coordinate 0.5 gives t = 1.5, so texels 1 and 2 are compared at
  // 0.375 and 0.625 and weighted equally.
  s << "float Pcf" << i << "(vec3 c) {\n"
    << "  vec2 size = vec2(textureSize(s" << i << ", 0));\n"
    << "  vec2 t = c.xy * size - 0.5;\n"
    << "  vec2 f = fract(t);\n"
    << "  vec2 p = (floor(t) + 0.5) / size;\n"
    << "  vec2 d = 1.0 / size;\n"
    << "  float a = texture(s" << i << ", vec3(p, c.z));\n"
    << "  float b = texture(s" << i << ", vec3(p + vec2(d.x, 0.0), c.z));\n"
    << "  float e = texture(s" << i << ", vec3(p + vec2(0.0, d.y), c.z));\n"
    << "  float g = texture(s" << i << ", vec3(p + d, c.z));\n"
    << "  return mix(mix(a, b, f.x), mix(e, g, f.x), f.y);\n"
    << "}\n";
}

// The comparison of stage i's depth texture at c (c.z the reference depth).
std::string DepthCompare(TexKind kind, uint32_t i, const std::string& c) {
  // Both forms yield a single float, which the callers spread over a vec4.
  if (kind == TexKind::DepthFiltered) return "Pcf" + std::to_string(i) + "(" + c + ")";
  return "texture(s" + std::to_string(i) + ", " + c + ")";
}

// Expects the calling generator to have declared cur, v_fog and the uniforms u_fog, u_fogColor and
// u_alphaRef under exactly these names. Fog changes only the colour channels, so doing it before
// the alpha test does not alter the test's result.
void AppendFogAndAlphaTest(std::ostringstream& s, const FfpKey& key) {
  // For table fog the varying carries a depth and the factor is worked out per pixel. In the other
  // modes the varying already is the factor and only needs clamping.
  if (key.fog == kFogTable)
    s << "  float fog = " << FogFactor(key.fogMode, "v_fog", true) << ";\n";
  else if (key.fog != kFogNone)
    s << "  float fog = clamp(v_fog, 0.0, 1.0);\n";
  if (key.fog != kFogNone) s << "  cur.rgb = mix(u_fogColor.rgb, cur.rgb, fog);\n";
  if (key.alphaFunc) {
    // Alpha is rounded to an 8-bit step so that EQUAL and NOTEQUAL can match exactly: 0.5 becomes
    // floor(127.5 + 0.5) = 128. u_alphaRef must therefore be given on the 0 to 255 scale, not 0 to
    // 1.
    s << "  float alpha8 = floor(cur.a * 255.0 + 0.5);\n";
    if (key.alphaFunc == D3DCMP_NEVER)
      s << "  discard;\n";
    else
      s << "  if (!(alpha8 " << kCompare[key.alphaFunc] << " u_alphaRef)) discard;\n";
  }
}

}  // namespace

// Writes the fixed-function vertex program for a key. The names eye, normal and c are locals of
// the generated main that later sections refer to, so the flags worked out first must cover each
// later use, or the text will not compile.
std::string VertexSource(const FfpKey& key) {
  std::ostringstream s;
  const char* flat = key.flatShading ? "flat " : "";
  const bool lit = key.lighting && !key.pretransformed;
  // Blending needs the eye position because the clip position is then derived from it and not from
  // the combined matrix.
  bool needEye = lit || key.fog == kFogVertex || key.blendWeights > 0;
  bool needNormal = lit;
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    if (!StageActive(key, i)) break;
    if (key.stages[i].texGen != kTexGenNone) needEye = true;
    if (key.stages[i].texGen == kTexGenNormal || key.stages[i].texGen == kTexGenReflection) needNormal = true;
  }
  // The pre-transformed branch below declares neither eye nor normal, so nothing may ask for them.
  if (key.pretransformed) needEye = needNormal = false;
  s << "#version 330 core\n"
       "layout(location = 0) in vec4 a_position;\n"
       "layout(location = 1) in vec3 a_normal;\n"
       "layout(location = 2) in vec4 a_diffuse;\n"
       "layout(location = 3) in vec4 a_specular;\n"
       "layout(location = 12) in vec4 a_blend;\n";
  // The coordinate sets take locations 4 to 11, between the specular colour at 3 and the blend
  // weights at 12. The vertex array setup has to use the same numbers.
  for (int i = 0; i < 8; ++i) s << "layout(location = " << 4 + i << ") in vec4 a_tex" << i << ";\n";
  s << "uniform mat4 u_wvp;\n"
       "uniform mat4 u_worldView[4];\n"
       "uniform mat4 u_normalMatrix[4];\n"
       "uniform mat4 u_projection;\n"
       "uniform mat4 u_textureMatrix[8];\n"
       "uniform vec4 u_viewport;\n"  // 2 / width, 2 / height, x, y of the viewport
       "uniform vec4 u_fog;\n"       // start, end, density
       "uniform vec4 u_materialDiffuse, u_materialAmbient, u_materialSpecular, u_materialEmissive;\n"
       "uniform vec4 u_ambient;\n"
    << flat << "out vec4 v_diffuse;\n"
    << flat << "out vec4 v_specular;\n"
    << FogQualifier(key) << "out float v_fog;\n";
  for (int i = 0; i < 8; ++i) s << "out vec4 v_tc" << i << ";\n";
  // The light uniforms come with the function, so unlit programs do not contain them and their
  // locations are looked up as -1.
  if (lit) s << kLightingFunction;
  s << "void main() {\n";
  char offset[32];
  std::snprintf(offset, sizeof offset, "%.9f", double(kPixelOffset));
  // The viewport mapping is undone here: with a 640-pixel viewport at 0, x = 320 gives 320 * 2 /
  // 640 - 1 = 0, leaving the pixel offset aside. Multiplying everything by w cancels GL's later
  // division, which keeps the position and still gives perspective-correct varyings. A zero or
  // negative rhw falls back to w = 1.
  if (key.pretransformed) {
    // x, y in render-target pixels, z the depth, w = 1 / rhw for perspective interpolation.
    s << "  float w = a_position.w > 0.0 ? 1.0 / a_position.w : 1.0;\n"
         "  if (isinf(w) || isnan(w)) w = 1.0;\n"
         "  vec2 ndc = (a_position.xy + " << offset << " - u_viewport.zw) * u_viewport.xy - 1.0;\n"
         "  gl_Position = vec4(ndc, a_position.z * 2.0 - 1.0, 1.0) * w;\n"
         "  vec4 c = vec4(0.0);\n";
  } else {
    if (key.blendWeights > 0) {
      // Vertex blending: the last weight is one minus the sum of the stored ones.
      const int n = key.blendWeights;
      // A key with n weights uses n + 1 matrices. With n at most 3, the array of four and the
      // components of a_blend suffice.
      s << "  float weights[4];\n"
           "  float rest = 1.0;\n";
      // Stored weights 0.5 and 0.3 leave 0.2 for the third matrix.
      for (int i = 0; i < n; ++i) s << "  weights[" << i << "] = a_blend[" << i << "];\n  rest -= a_blend[" << i << "];\n";
      // Position and normal are blended in view space and projected once at the end, as u_wvp
      // holds only a single world matrix. The normal goes in with w = 0, so translation does not
      // affect it.
      s << "  weights[" << n << "] = rest;\n"
           "  vec4 eye = vec4(0.0);\n"
           "  vec3 normal = vec3(0.0);\n"
           "  for (int i = 0; i <= " << n << "; ++i) {\n"
           "    eye += weights[i] * (u_worldView[i] * vec4(a_position.xyz, 1.0));\n"
           "    normal += weights[i] * (u_normalMatrix[i] * vec4(a_normal, 0.0)).xyz;\n"
           "  }\n"
           "  vec4 c = u_projection * eye;\n";
    } else {
      s << "  vec4 c = u_wvp * vec4(a_position.xyz, 1.0);\n";
      if (needEye) s << "  vec4 eye = u_worldView[0] * vec4(a_position.xyz, 1.0);\n";
      if (needNormal) s << "  vec3 normal = (u_normalMatrix[0] * vec4(a_normal, 0.0)).xyz;\n";
    }
    // Vertices without a normal get a zero one in place of whatever the unused attribute holds.
    // Lighting then adds ambient light but no diffuse or specular, because the dot product with
    // the light direction is 0.
    if (needNormal && !key.hasNormal) s << "  normal = vec3(0.0);\n";
    // The length test keeps the zero normal from the line above out of normalize, whose result
    // would be undefined.
    if (needNormal && key.normalizeNormals) s << "  if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
    // Direct3D clip space: y up, z 0..1. GL's rows run the same way as the render target's,
    // so y is negated; depth is remapped to -w..w.
    s << "  gl_Position = vec4(c.x + " << offset << " * u_viewport.x * c.w, -c.y + " << offset
      << " * u_viewport.y * c.w, 2.0 * c.z - c.w, c.w);\n";
  }
  if (lit) {
    auto source = [](uint8_t which, const char* material) -> std::string {
      if (which == kSourceDiffuse) return "a_diffuse";
      if (which == kSourceSpecular) return "a_specular";
      return material;
    };
    // Lighting works on the eye position and normal prepared above. The eye direction is per
    // vertex for a local viewer and otherwise the fixed direction back along the view axis, which
    // saves a normalisation. The output alpha comes from the diffuse source alone; the lights do
    // not touch it.
    s << "  vec3 lightDiffuse, lightAmbient, lightSpecular;\n"
         "  Lighting(eye.xyz, normal, " << (key.localViewer ? "-normalize(eye.xyz)" : "vec3(0.0, 0.0, -1.0)")
      << ", lightDiffuse, lightAmbient, lightSpecular);\n"
         "  vec4 md = " << source(key.diffuseSource, "u_materialDiffuse") << ";\n"
         "  vec4 ma = " << source(key.ambientSource, "u_materialAmbient") << ";\n"
         "  vec4 ms = " << source(key.specularSource, "u_materialSpecular") << ";\n"
         "  vec4 me = " << source(key.emissiveSource, "u_materialEmissive") << ";\n"
         // Lit colours are clamped per vertex, before interpolation.
         "  v_diffuse = clamp(vec4(me.rgb + ma.rgb * (u_ambient.rgb + lightAmbient) + md.rgb * lightDiffuse, md.a),"
         " 0.0, 1.0);\n"
         // Without SPECULARENABLE no specular light is computed: stages and pixel shaders
         // reading the specular colour see black (its alpha still carries the fog factor).
      << (key.specularEnable ? "  v_specular = clamp(vec4(ms.rgb * lightSpecular, a_specular.a), 0.0, 1.0);\n"
                             : "  v_specular = vec4(0.0, 0.0, 0.0, clamp(a_specular.a, 0.0, 1.0));\n");
  } else {
    // Unlit colours pass as they are; the fragment programs clamp them on input.
    s << "  v_diffuse = a_diffuse;\n"
         "  v_specular = a_specular;\n";
  }
  switch (key.fog) {
    // Without a specular colour in the vertex there is no factor to read, and 1.0 leaves the pixel
    // unfogged.
    case kFogSpecularAlpha: s << "  v_fog = " << (key.hasSpecular ? "a_specular.a" : "1.0") << ";\n"; break;
    case kFogVertex: {
      // The absolute value makes the depth positive whichever way the view axis runs.
      const std::string depth = key.fogDepth == kFogRange ? "length(eye.xyz)" : "abs(eye.z)";
      s << "  v_fog = " << FogFactor(key.fogMode, depth, false) << ";\n";
      break;
    }
    // The varying carries a raw depth here, and AppendFogAndAlphaTest turns it into the factor per
    // pixel. The depth chosen must agree with FogQualifier: only clip w is interpolated with
    // perspective, the two screen-space depths linearly.
    case kFogTable:
      if (key.fogDepth == kFogScreenZ) s << "  v_fog = a_position.z;\n";
      else if (key.fogDepth == kFogProjectedZ) s << "  v_fog = c.w != 0.0 ? c.z / c.w : c.z;\n";
      else s << "  v_fog = c.w;\n";
      break;
    default: s << "  v_fog = 1.0;\n"; break;
  }
  // Texture coordinates per stage: the vertex's set or a generated camera-space vector, then
  // the stage's texture matrix. Components the vertex lacks are 0 and w is 1, except as the
  // input of a texture matrix, where the first missing one is 1 and the rest 0 (so that a
  // 2D set picks up the matrix's translation row); a projection without a matrix (pre-
  // transformed vertices) takes the same input rather than dividing by a missing 0. A
  // projected lookup carries its divisor in w.
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    const StageKey& k = key.stages[i];
    const std::string out = "v_tc" + std::to_string(i);
    // The output is declared in any case, so it gets a defined value even when no stage reads it.
    if (!StageActive(key, i)) {
      s << "  " << out << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
      continue;
    }
    std::string in;
    switch (key.pretransformed ? uint8_t(kTexGenNone) : k.texGen) {
      case kTexGenNormal: in = "vec4(normal, 1.0)"; break;
      case kTexGenPosition: in = "vec4(eye.xyz, 1.0)"; break;
      case kTexGenReflection: in = "vec4(reflect(normalize(eye.xyz), normal), 1.0)"; break;
      default: {
        const std::string a = "a_tex" + std::to_string(k.texCoord);
        // For pre-transformed vertices the count alone does not call for a matrix-style input,
        // since no matrix follows; only a projection does, because it needs a non-zero divisor.
        const bool matrixInput = k.transformCount && (!key.pretransformed || k.projected);
        switch (k.inputComponents) {
          case 1: in = matrixInput ? "vec4(" + a + ".x, 1.0, 0.0, 0.0)" : "vec4(" + a + ".x, 0.0, 0.0, 1.0)"; break;
          case 3: in = "vec4(" + a + ".xyz, 1.0)"; break;
          case 4: in = a; break;
          default: in = matrixInput ? "vec4(" + a + ".xy, 1.0, 0.0)" : "vec4(" + a + ".xy, 0.0, 1.0)"; break;
        }
      }
    }
    // The braces give each stage its own t and q, so the names can be reused.
    s << "  {\n    vec4 t = " << in << ";\n";
    if (k.transformCount && !key.pretransformed) s << "    t = u_textureMatrix[" << i << "] * t;\n";
    if (k.projected) {
      // Points at the letter of the last counted component, which is the divisor: y for a count of
      // 2, z for 3, w for 4. With COUNT3 the result is (x, y, 0, z), and the fragment program
      // divides by that w.
      const char* q = "xyzw" + (k.transformCount - 1);
      s << "    float q = t." << q[0] << ";\n";
      if (k.transformCount == 2) s << "    t = vec4(t.x, 0.0, 0.0, q);\n";
      else if (k.transformCount == 3) s << "    t = vec4(t.xy, 0.0, q);\n";
      else s << "    t = vec4(t.xyz, q);\n";
    } else if (k.transformCount == 1) {
      s << "    t = vec4(t.x, 0.0, 0.0, 1.0);\n";
    } else if (k.transformCount == 2) {
      s << "    t = vec4(t.xy, 0.0, 1.0);\n";
    }  // otherwise all four components pass (texm3x3vspec reads the eye from w)
    s << "    " << out << " = t;\n  }\n";
  }
  s << "}\n";
  return s.str();
}

// Wraps a translated vertex shader in the conventions of the generated programs. The body works on
// the locals declared before it (r, a0, oPos, oD0, oD1, oT, oFog, oPts), so their names and array
// sizes form a contract with the translator.
std::string ShaderVertexSource(const FfpKey& key, const TranslatedVertexShader& shader) {
  std::ostringstream s;
  const char* flat = key.flatShading ? "flat " : "";
  s << "#version 330 core\n";
  // Bit i of inputs stands for register vi, bound to attribute location i. Registers the shader
  // does not read are not declared.
  for (uint32_t i = 0; i < 16; ++i)
    if (shader.inputs & (1u << i)) s << "layout(location = " << i << ") in vec4 v" << i << ";\n";
  s << VertexShaderHelpers()
    << "uniform vec4 u_viewport;\n"
    << flat << "out vec4 v_diffuse;\n"
    << flat << "out vec4 v_specular;\n"
    << FogQualifier(key) << "out float v_fog;\n";
  for (int i = 0; i < 8; ++i) s << "out vec4 v_tc" << i << ";\n";
  // Registers and outputs start with fixed values, so a body that leaves one unwritten still gives
  // a defined result: white diffuse, black specular, and a fog factor of 1, which means no fog.
  s << "void main() {\n"
       "  vec4 r[12];\n"
       "  for (int i = 0; i < 12; ++i) r[i] = vec4(0.0);\n"
       "  int a0 = 0;\n"
       "  vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0), oD0 = vec4(1.0), oD1 = vec4(0.0);\n"
       "  vec4 oT[8];\n"
       "  for (int i = 0; i < 8; ++i) oT[i] = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  float oFog = 1.0, oPts = 1.0;\n"
    << shader.body;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%.9f", double(kPixelOffset));
  // The same clip-space conventions as the generated programs: y flipped, depth 0..1 to
  // -w..w, Direct3D's pixel centres. Colours saturate.
  s << "  vec4 c = oPos;\n"
       "  gl_Position = vec4(c.x + " << offset << " * u_viewport.x * c.w, -c.y + " << offset
    << " * u_viewport.y * c.w, 2.0 * c.z - c.w, c.w);\n"
       "  v_diffuse = clamp(oD0, 0.0, 1.0);\n"
       "  v_specular = clamp(oD1, 0.0, 1.0);\n";
  // Vertex fog takes the shader's own oFog as the finished factor, so the key's fog mode and u_fog
  // play no part. Table fog still passes a depth, taken from the position the shader wrote.
  switch (key.fog) {
    case kFogSpecularAlpha: s << "  v_fog = clamp(oD1.a, 0.0, 1.0);\n"; break;
    case kFogVertex: s << "  v_fog = clamp(oFog, 0.0, 1.0);\n"; break;
    case kFogTable:
      if (key.fogDepth == kFogClipW) s << "  v_fog = c.w;\n";
      else s << "  v_fog = c.w != 0.0 ? c.z / c.w : c.z;\n";
      break;
    default: s << "  v_fog = 1.0;\n"; break;
  }
  // Each stage reads the output set its TEXCOORDINDEX names; a projected lookup divides by
  // the last counted component (the texture matrix itself is not applied).
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    // Inactive stages are not skipped here; they copy an output set as well, so each v_tc is
    // written. The set index is at most 7, which fits oT.
    const StageKey& k = key.stages[i];
    const std::string t = "oT[" + std::to_string(k.texCoord) + "]";
    s << "  v_tc" << i << " = ";
    if (k.projected) {
      // Picks the divisor's letter as in VertexSource and moves it to w. With a count of 4 it is
      // already there, so the set passes unchanged.
      const char q = "xyzw"[k.transformCount - 1];
      if (k.transformCount == 2) s << "vec4(" << t << ".x, 0.0, 0.0, " << t << "." << q << ");\n";
      else if (k.transformCount == 3) s << "vec4(" << t << ".xy, 0.0, " << t << "." << q << ");\n";
      else s << t << ";\n";
    } else {
      s << t << ";\n";
    }
  }
  s << "}\n";
  return s.str();
}

// Wraps a translated pixel shader: it supplies the interpolated inputs, constants, registers and
// sampling functions that the body may use, then applies fog and the alpha test to r[0]. The
// specular colour is not added afterwards, as the shader takes the combiner's place completely.
std::string PixelShaderSource(const FfpKey& key, const TranslatedPixelShader& shader) {
  std::ostringstream s;
  AppendFragmentInputs(s, key);
  s << "uniform vec4 u_pc[8];\n"
       "uniform vec4 u_bump[8];\n"
       "uniform vec2 u_bumpLuminance[8];\n"
       "uniform float u_alphaRef;\n"
       "uniform vec4 u_fog;\n"
       "uniform vec4 u_fogColor;\n"
       "out vec4 o_color;\n"
       "vec4 Dz(vec4 v) { return vec4(v.xy / (v.z == 0.0 ? 1.0 : v.z), v.z, v.w); }\n"
       "vec4 Dw(vec4 v) { return vec4(v.xy / (v.w == 0.0 ? 1.0 : v.w), v.z, v.w); }\n";
  // One sampling function per stage, for the kind of texture bound there.
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    // SampleN takes a vec3 for any kind of texture, so the translated body need not know what is
    // bound. A depth comparison fills all four channels, and a stage with no texture reads as
    // opaque black.
    const TexKind kind = key.stages[i].texture;
    AppendSampler(s, key.stages[i], i);
    s << "vec4 Sample" << i << "(vec3 c) { return ";
    if (kind == TexKind::Tex2D) s << "Tex" << i << "(c.xy)";
    else if (kind == TexKind::Cube) s << "Tex" << i << "(c)";
    else if (IsDepthKind(kind)) s << "vec4(" << DepthCompare(kind, i, "c") << ")";
    else s << "vec4(0.0, 0.0, 0.0, 1.0)";
    s << "; }\n";
  }
  // Constants are clamped to -1..1 as they are copied. The shader's own constant text follows the
  // copy, so a value it assigns to c replaces the one from u_pc. depthOut starts at the rasterised
  // depth, so a body that leaves it alone keeps that depth.
  s << "void main() {\n"
       "  vec4 v_diffuseIn = clamp(v_diffuse, 0.0, 1.0);\n"
       "  vec4 v_specularIn = clamp(v_specular, 0.0, 1.0);\n"
       "  vec4 c[8];\n"
       "  for (int i = 0; i < 8; ++i) c[i] = clamp(u_pc[i], -1.0, 1.0);\n"
    << shader.constants
    << "  vec4 r[6];\n"
       "  for (int i = 0; i < 6; ++i) r[i] = vec4(0.0);\n"
       "  vec4 t[6];\n"
       "  for (int i = 0; i < 6; ++i) t[i] = vec4(0.0);\n"
       "  float pad[2] = float[2](0.0, 0.0);\n"
       "  float depthOut = gl_FragCoord.z;\n"
       "  vec4 tc[8];\n";
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    const std::string v = "v_tc" + std::to_string(i);
    // The division is done once per stage before the body runs, and w keeps the divisor for code
    // that still wants it.
    if (key.stages[i].projected)
      s << "  tc[" << i << "] = vec4(" << v << ".xyz / " << v << ".w, " << v << ".w);\n";
    else
      s << "  tc[" << i << "] = " << v << ";\n";
  }
  s << shader.body << "  vec4 cur = clamp(r[0], 0.0, 1.0);\n";
  // Written only when needed: a program that assigns gl_FragDepth generally costs the driver its
  // early depth test.
  if (shader.writesDepth) s << "  gl_FragDepth = depthOut;\n";
  AppendFogAndAlphaTest(s, key);
  s << "  o_color = cur;\n}\n";
  return s.str();
}

// Writes the texture stages as straight-line code: each stage declares its texel tN, evaluates its
// colour and alpha expressions and stores the result in cur or temp for the stages after it. The
// specular addition, fog and alpha test follow in that order.
std::string FragmentSource(const FfpKey& key) {
  std::ostringstream s;
  AppendFragmentInputs(s, key);
  s << "uniform vec4 u_tfactor;\n"
       "uniform float u_alphaRef;\n"
       "uniform vec4 u_bump[8];\n"
       "uniform vec4 u_fog;\n"
       "uniform vec4 u_fogColor;\n"
       "uniform float u_depthScale[8];\n";
  for (uint32_t i = 0; i < kMaxStages; ++i) AppendSampler(s, key.stages[i], i);
  // The current colour starts as the diffuse colour, so stage 0 reading CURRENT sees diffuse. The
  // bump offset starts at zero, leaving the first stage's coordinates alone.
  s << "out vec4 o_color;\n"
       "void main() {\n"
       "  vec4 diffuse = clamp(v_diffuse, 0.0, 1.0);\n"
       "  vec4 specular = clamp(v_specular, 0.0, 1.0);\n"
       "  vec4 cur = diffuse;\n"
       "  vec4 temp = vec4(0.0);\n"
       "  vec2 bump = vec2(0.0);\n";
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    const StageKey& k = key.stages[i];
    if (k.colorOp == D3DTOP_DISABLE) break;
    const std::string t = "t" + std::to_string(i);
    const std::string v = "v_tc" + std::to_string(i);
    // The parentheses let the code below append .xy or .z to either form. The division is done per
    // pixel because the divided coordinate does not interpolate linearly.
    const std::string tc = k.projected ? "(" + v + ".xyz / " + v + ".w)" : v + ".xyz";
    // The bump offset shifts 2D and depth lookups; a cube lookup takes a direction and ignores it.
    // The reference depth is multiplied by the stage's u_depthScale before the comparison.
    if (StageReadsTexture(k)) {
      if (k.texture == TexKind::Cube)
        s << "  vec4 " << t << " = Tex" << i << "(" << tc << ");\n";
      else if (IsDepthKind(k.texture))
        // One where the third coordinate lies at or in front of the stored depth, in every channel.
        s << "  vec4 " << t << " = vec4("
          << DepthCompare(k.texture, i,
                          "vec3(" + tc + ".xy + bump, " + tc + ".z * u_depthScale[" + std::to_string(i) + "])")
          << ");\n";
      else
        s << "  vec4 " << t << " = Tex" << i << "(" << tc << ".xy + bump);\n";
    } else {
      // The variable is declared even without a texture, so any expression that names it still
      // compiles.
      s << "  vec4 " << t << " = vec4(1.0);\n";
    }
    // Cleared after this stage's lookup has used it, so an offset lasts for exactly one stage.
    // Clearing it before the lookup would lose the offset the previous stage set.
    s << "  bump = vec2(0.0);\n";
    if (k.colorOp == D3DTOP_BUMPENVMAP || k.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      // Offsets the next stage's coordinates; the current colour passes through unchanged.
      s << "  bump = vec2(dot(" << t << ".rg, u_bump[" << i << "].xz), dot(" << t << ".rg, u_bump[" << i
        << "].yw));\n";
      continue;
    }
    // With temp as the destination, cur stays as it was and the next stage can still combine both.
    const std::string dst = k.resultTemp ? "temp" : "cur";
    const std::string color =
        OpExpr(k.colorOp, i, Arg(i, k.colorArg[0]), Arg(i, k.colorArg[1]), Arg(i, k.colorArg[2]));
    std::string alpha;
    // The dot product overrides the stage's alpha operation and writes its scalar to alpha too. A
    // disabled alpha operation takes the current alpha, even when the result goes to temp.
    if (k.colorOp == D3DTOP_DOTPRODUCT3)
      alpha = "(" + color + ").a";
    else if (k.alphaOp == D3DTOP_DISABLE)
      alpha = "cur.a";
    else
      alpha = "(" + OpExpr(k.alphaOp, i, Arg(i, k.alphaArg[0]), Arg(i, k.alphaArg[1]), Arg(i, k.alphaArg[2])) +
              ").a";
    // Each stage saturates its result before the next one reads it: MODULATE2X of 0.8 and 0.9
    // gives 1.44 and is stored as 1.0. Colour and alpha are evaluated in one statement, so both
    // see the value of cur from before the stage.
    s << "  " << dst << " = clamp(vec4((" << color << ").rgb, " << alpha << "), 0.0, 1.0);\n";
  }
  // Specular is added after the last stage and before fog, so that highlights fade into the fog as
  // well. Alpha is left alone.
  if (key.specularEnable) s << "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
  AppendFogAndAlphaTest(s, key);
  s << "  o_color = cur;\n"
       "}\n";
  return s.str();
}

namespace {

// Returns the shader object, or 0 after logging the compiler's message with the full source and
// deleting the object. The caller owns a non-zero result. The log buffer starts zeroed, so it is a
// valid string even if the driver writes nothing.
GLuint Compile(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    os::OutputDebugString(std::string("Corvalith: shader generation failed: ") + log + "\r\n" + source);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// Deletes GL objects, so the context that owns the programs must still be current when the cache
// is destroyed.
FfpCache::~FfpCache() { Clear(); }

// Entries for failed builds hold no GL program and are simply dropped. Any FfpProgram pointer
// handed out by Get is invalid afterwards.
void FfpCache::Clear() {
  for (auto& [key, program] : programs_)
    if (program->program) glDeleteProgram(program->program);
  programs_.clear();
}

// Drops the programs built from a given vertex or pixel shader. An id of 0 matches nothing, so a
// caller can pass 0 for the kind it is not deleting. Pointers from Get to the dropped entries
// become invalid.
void FfpCache::Forget(uint32_t vertexShader, uint32_t pixelShader) {
  for (auto it = programs_.begin(); it != programs_.end();) {
    if ((vertexShader && it->first.vertexShader == vertexShader) || (pixelShader && it->first.pixelShader == pixelShader)) {
      if (it->second->program) glDeleteProgram(it->second->program);
      // erase returns the next entry, so the loop must not advance the iterator itself here.
      it = programs_.erase(it);
    } else {
      ++it;
    }
  }
}

// The overloads form a chain: each checks the cache first and generates only the source it is
// missing on a miss, so a hit costs no string building. A cached failure returns null without
// trying again, which avoids recompiling and logging on each use.
FfpProgram* FfpCache::Get(const FfpKey& key) {
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second->program ? it->second.get() : nullptr;
  return Get(key, VertexSource(key));
}

// For a caller that supplies its own vertex source. The text is ignored on a hit, so different
// sources must come with different keys.
FfpProgram* FfpCache::Get(const FfpKey& key, const std::string& vertexSource) {
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second->program ? it->second.get() : nullptr;
  return Get(key, vertexSource, FragmentSource(key));
}

// Builds the program when the key is new. The cache keeps ownership; the caller gets a borrowed
// pointer, or null when compiling or linking failed.
FfpProgram* FfpCache::Get(const FfpKey& key, const std::string& vertexSource, const std::string& fragmentSource) {
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second->program ? it->second.get() : nullptr;
  auto program = std::make_unique<FfpProgram>();
  // Both halves are compiled before either result is checked, so one attempt logs the errors of
  // both.
  GLuint vs = Compile(GL_VERTEX_SHADER, vertexSource);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentSource);
  if (vs && fs) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) {
      program->program = p;
      // One more matrix than stored weights, as the last weight is implied: 2 weights need 3
      // matrices, and an unblended key needs 1.
      program->blendMatrices = std::min<uint32_t>(key.blendWeights + 1u, kMaxBlendMatrices);
      // A uniform that this program lacks, or that the linker removed, gives -1. GL ignores
      // uploads to that location, so the code setting uniforms need not know which kind of program
      // it has.
      program->wvp = glGetUniformLocation(p, "u_wvp");
      program->viewport = glGetUniformLocation(p, "u_viewport");
      program->textureFactor = glGetUniformLocation(p, "u_tfactor");
      program->alphaRef = glGetUniformLocation(p, "u_alphaRef");
      program->bumpMatrix = glGetUniformLocation(p, "u_bump");
      program->worldView = glGetUniformLocation(p, "u_worldView");
      program->normalMatrix = glGetUniformLocation(p, "u_normalMatrix");
      program->projection = glGetUniformLocation(p, "u_projection");
      program->textureMatrix = glGetUniformLocation(p, "u_textureMatrix");
      program->lightCount = glGetUniformLocation(p, "u_lightCount");
      program->lightDiffuse = glGetUniformLocation(p, "u_lightDiffuse");
      program->lightSpecular = glGetUniformLocation(p, "u_lightSpecular");
      program->lightAmbient = glGetUniformLocation(p, "u_lightAmbient");
      program->lightPosition = glGetUniformLocation(p, "u_lightPosition");
      program->lightDirection = glGetUniformLocation(p, "u_lightDirection");
      program->lightAttenuation = glGetUniformLocation(p, "u_lightAttenuation");
      program->lightSpot = glGetUniformLocation(p, "u_lightSpot");
      program->materialDiffuse = glGetUniformLocation(p, "u_materialDiffuse");
      program->materialAmbient = glGetUniformLocation(p, "u_materialAmbient");
      program->materialSpecular = glGetUniformLocation(p, "u_materialSpecular");
      program->materialEmissive = glGetUniformLocation(p, "u_materialEmissive");
      program->materialPower = glGetUniformLocation(p, "u_materialPower");
      program->ambient = glGetUniformLocation(p, "u_ambient");
      program->fog = glGetUniformLocation(p, "u_fog");
      program->fogColor = glGetUniformLocation(p, "u_fogColor");
      program->depthScale = glGetUniformLocation(p, "u_depthScale");
      program->shaderConstants = glGetUniformLocation(p, "u_c");
      program->pixelConstants = glGetUniformLocation(p, "u_pc");
      program->bumpLuminance = glGetUniformLocation(p, "u_bumpLuminance");
      // glUniform1i acts on the program in use, so it must be made current first. It stays current
      // after the return, which matters to any code that tracks the bound program. Sampler sN is
      // tied to texture unit N once, as the value is kept with the program.
      glUseProgram(p);
      for (int i = 0; i < 8; ++i) {
        const std::string name = "s" + std::to_string(i);
        GLint loc = glGetUniformLocation(p, name.c_str());
        if (loc >= 0) glUniform1i(loc, i);
      }
    } else {
      char log[2048] = {};
      glGetProgramInfoLog(p, sizeof log, nullptr, log);
      os::OutputDebugString(std::string("Corvalith: program link failed: ") + log + "\r\n");
      glDeleteProgram(p);
    }
  }
  // A linked program keeps its attached shaders alive, so these calls only mark them for release
  // along with the program. After a failure they free whichever half did compile.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  // The pointer is taken before the move into the map empties the local. The map owns the object
  // through a unique_ptr, so its address stays the same as more entries are added.
  FfpProgram* result = program->program ? program.get() : nullptr;
  // Stored even when the build failed; the empty entry is what makes later calls return null at
  // once.
  programs_.emplace(key, std::move(program));
  return result;
}

}  // namespace gfx::gl
