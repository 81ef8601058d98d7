#include "platform/gfx/gl/ffp.h"

#include <cstdio>
#include <sstream>

#include "platform/os/log.h"

namespace gfx::gl {

size_t FfpKeyHash::operator()(const FfpKey& key) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof key; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return size_t(h);
}

namespace {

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

bool ArgIsTexture(uint32_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; }

// An operation that reads the stage's texture when none is bound passes the current colour
// through, as Direct3D does.
bool InvalidWithoutTexture(uint32_t op, const uint8_t args[3]) {
  if (op == D3DTOP_DISABLE) return false;
  for (int i = 0; i < 3; ++i)
    if (UsesArg(op, i) && ArgIsTexture(args[i])) return true;
  return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM;
}

}  // namespace

FfpKey BuildFfpKey(const StateModel& state, uint32_t fvf, const TexKind textures[kMaxStages]) {
  FfpKey key;
  key.pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  key.flatShading = state.renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  key.specularEnable = state.renderStates[D3DRS_SPECULARENABLE] != 0;
  if (state.renderStates[D3DRS_ALPHATESTENABLE] && state.renderStates[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    key.alphaFunc = uint8_t(state.renderStates[D3DRS_ALPHAFUNC]);
  if (key.alphaFunc > D3DCMP_ALWAYS || key.alphaFunc < D3DCMP_NEVER) key.alphaFunc = 0;
  const uint32_t texCount = std::min<uint32_t>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  key.texCoordSets = uint8_t((1u << texCount) - 1);
  bool ended = false;
  for (uint32_t s = 0; s < kMaxStages; ++s) {
    StageKey& k = key.stages[s];
    const uint32_t* ss = state.stageStates[s];
    uint32_t colorOp = ss[D3DTSS_COLOROP];
    if (ended || colorOp == D3DTOP_DISABLE || colorOp < 1 || colorOp > D3DTOP_LERP) {
      ended = true;
      k = StageKey{};
      continue;
    }
    uint32_t alphaOp = ss[D3DTSS_ALPHAOP];
    if (alphaOp < 1 || alphaOp > D3DTOP_LERP) alphaOp = D3DTOP_DISABLE;
    k.colorArg[0] = uint8_t(ss[D3DTSS_COLORARG0] & 0x3F);
    k.colorArg[1] = uint8_t(ss[D3DTSS_COLORARG1] & 0x3F);
    k.colorArg[2] = uint8_t(ss[D3DTSS_COLORARG2] & 0x3F);
    k.alphaArg[0] = uint8_t(ss[D3DTSS_ALPHAARG0] & 0x3F);
    k.alphaArg[1] = uint8_t(ss[D3DTSS_ALPHAARG1] & 0x3F);
    k.alphaArg[2] = uint8_t(ss[D3DTSS_ALPHAARG2] & 0x3F);
    k.texture = textures[s];
    if (k.texture == TexKind::None) {
      if (InvalidWithoutTexture(colorOp, k.colorArg)) {
        colorOp = D3DTOP_SELECTARG1;
        k.colorArg[1] = D3DTA_CURRENT;
      }
      if (InvalidWithoutTexture(alphaOp, k.alphaArg)) {
        alphaOp = D3DTOP_SELECTARG1;
        k.alphaArg[1] = D3DTA_CURRENT;
      }
      if (colorOp == D3DTOP_BUMPENVMAP || colorOp == D3DTOP_BUMPENVMAPLUMINANCE) colorOp = D3DTOP_SELECTARG1,
                                                                                 k.colorArg[1] = D3DTA_CURRENT;
    }
    k.colorOp = uint8_t(colorOp);
    k.alphaOp = uint8_t(alphaOp);
    k.resultTemp = (ss[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
    k.texCoord = uint8_t(ss[D3DTSS_TEXCOORDINDEX] & 7);
  }
  return key;
}

namespace {

const char* kCompare[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};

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
  if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
  if (arg & D3DTA_COMPLEMENT) base = "(1.0 - " + base + ")";
  return base;
}

// The expression of an operation on vec4 arguments; the caller takes .rgb or .a.
std::string OpExpr(uint32_t op, uint32_t stage, const std::string& a0, const std::string& a1, const std::string& a2) {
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

std::string VertexSource(const FfpKey& key) {
  std::ostringstream s;
  const char* flat = key.flatShading ? "flat " : "";
  s << "#version 330 core\n"
       "layout(location = 0) in vec4 a_position;\n"
       "layout(location = 2) in vec4 a_diffuse;\n"
       "layout(location = 3) in vec4 a_specular;\n";
  for (int i = 0; i < 8; ++i) s << "layout(location = " << 4 + i << ") in vec4 a_tex" << i << ";\n";
  s << "uniform mat4 u_wvp;\n"
       "uniform vec4 u_viewport;\n"  // 2 / width, 2 / height, x, y of the viewport
       << flat << "out vec4 v_diffuse;\n"
       << flat << "out vec4 v_specular;\n";
  for (int i = 0; i < 8; ++i) s << "out vec4 v_tex" << i << ";\n";
  s << "void main() {\n";
  char offset[32];
  std::snprintf(offset, sizeof offset, "%.9f", double(kPixelOffset));
  if (key.pretransformed) {
    // x, y in render-target pixels, z the depth, w = 1 / rhw for perspective interpolation.
    s << "  float w = a_position.w > 0.0 ? 1.0 / a_position.w : 1.0;\n"
         "  if (isinf(w) || isnan(w)) w = 1.0;\n"
         "  vec2 ndc = (a_position.xy + " << offset << " - u_viewport.zw) * u_viewport.xy - 1.0;\n"
         "  gl_Position = vec4(ndc, a_position.z * 2.0 - 1.0, 1.0) * w;\n";
  } else {
    // Direct3D clip space: y up, z 0..1. GL's rows run the same way as the render target's,
    // so y is negated; depth is remapped to -w..w.
    s << "  vec4 c = u_wvp * vec4(a_position.xyz, 1.0);\n"
         "  gl_Position = vec4(c.x + " << offset << " * u_viewport.x * c.w, -c.y + " << offset
      << " * u_viewport.y * c.w, 2.0 * c.z - c.w, c.w);\n";
  }
  s << "  v_diffuse = a_diffuse;\n"
       "  v_specular = a_specular;\n";
  for (int i = 0; i < 8; ++i) s << "  v_tex" << i << " = a_tex" << i << ";\n";
  s << "}\n";
  return s.str();
}

std::string FragmentSource(const FfpKey& key) {
  std::ostringstream s;
  const char* flat = key.flatShading ? "flat " : "";
  s << "#version 330 core\n"
    << flat << "in vec4 v_diffuse;\n"
    << flat << "in vec4 v_specular;\n";
  for (int i = 0; i < 8; ++i) s << "in vec4 v_tex" << i << ";\n";
  s << "uniform vec4 u_tfactor;\n"
       "uniform float u_alphaRef;\n"
       "uniform vec4 u_bump[8];\n";
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    const StageKey& k = key.stages[i];
    if (k.texture == TexKind::Tex2D) s << "uniform sampler2D s" << i << ";\n";
    if (k.texture == TexKind::Cube) s << "uniform samplerCube s" << i << ";\n";
  }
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
    const std::string tc = "v_tex" + std::to_string(k.texCoord);
    if (StageReadsTexture(k)) {
      if (k.texture == TexKind::Cube)
        s << "  vec4 " << t << " = texture(s" << i << ", " << tc << ".xyz);\n";
      else
        s << "  vec4 " << t << " = texture(s" << i << ", " << tc << ".xy + bump);\n";
    } else {
      s << "  vec4 " << t << " = vec4(1.0);\n";
    }
    s << "  bump = vec2(0.0);\n";
    if (k.colorOp == D3DTOP_BUMPENVMAP || k.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      // Offsets the next stage's coordinates; the current colour passes through unchanged.
      s << "  bump = vec2(dot(" << t << ".rg, u_bump[" << i << "].xz), dot(" << t << ".rg, u_bump[" << i
        << "].yw));\n";
      continue;
    }
    const std::string dst = k.resultTemp ? "temp" : "cur";
    const std::string color =
        OpExpr(k.colorOp, i, Arg(i, k.colorArg[0]), Arg(i, k.colorArg[1]), Arg(i, k.colorArg[2]));
    std::string alpha;
    if (k.colorOp == D3DTOP_DOTPRODUCT3)
      alpha = "(" + color + ").a";
    else if (k.alphaOp == D3DTOP_DISABLE)
      alpha = "cur.a";
    else
      alpha = "(" + OpExpr(k.alphaOp, i, Arg(i, k.alphaArg[0]), Arg(i, k.alphaArg[1]), Arg(i, k.alphaArg[2])) +
              ").a";
    s << "  " << dst << " = clamp(vec4((" << color << ").rgb, " << alpha << "), 0.0, 1.0);\n";
  }
  if (key.specularEnable) s << "  cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);\n";
  if (key.alphaFunc) {
    s << "  float alpha8 = floor(cur.a * 255.0 + 0.5);\n";
    if (key.alphaFunc == D3DCMP_NEVER)
      s << "  discard;\n";
    else
      s << "  if (!(alpha8 " << kCompare[key.alphaFunc] << " u_alphaRef)) discard;\n";
  }
  s << "  o_color = cur;\n"
       "}\n";
  return s.str();
}

namespace {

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

FfpCache::~FfpCache() { Clear(); }

void FfpCache::Clear() {
  for (auto& [key, program] : programs_)
    if (program->program) glDeleteProgram(program->program);
  programs_.clear();
}

FfpProgram* FfpCache::Get(const FfpKey& key) {
  auto it = programs_.find(key);
  if (it != programs_.end()) return it->second->program ? it->second.get() : nullptr;
  auto program = std::make_unique<FfpProgram>();
  GLuint vs = Compile(GL_VERTEX_SHADER, VertexSource(key));
  GLuint fs = Compile(GL_FRAGMENT_SHADER, FragmentSource(key));
  if (vs && fs) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) {
      program->program = p;
      program->wvp = glGetUniformLocation(p, "u_wvp");
      program->viewport = glGetUniformLocation(p, "u_viewport");
      program->textureFactor = glGetUniformLocation(p, "u_tfactor");
      program->alphaRef = glGetUniformLocation(p, "u_alphaRef");
      program->bumpMatrix = glGetUniformLocation(p, "u_bump");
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
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  FfpProgram* result = program->program ? program.get() : nullptr;
  programs_.emplace(key, std::move(program));
  return result;
}

}  // namespace gfx::gl
