// Builds the ps.1.1 token stream of stage_shader.h. Registers: r0 is the current colour (set
// to the diffuse colour first, as stage 0's D3DTA_CURRENT reads it), r1 the temporary register
// of D3DTA_TEMP, v0 and v1 the diffuse and specular colours, c0 the texture factor, tN the
// texture of stage N. Each stage writes its colour (.rgb) and then its alpha (.a), so the
// alpha operation reads the alpha the stage started with, as the stages do.
#include "stage_shader.h"

#include <cstring>

namespace d3d8replay {
namespace {

constexpr DWORD kMaxArithmetic = 8;  // ps.1.1's limit of arithmetic instructions
constexpr DWORD kMaskRgb = D3DSP_WRITEMASK_0 | D3DSP_WRITEMASK_1 | D3DSP_WRITEMASK_2;
// The alpha-replicate swizzle (.a): the fourth component in all four selector fields.
constexpr DWORD kReplicateAlpha = D3DVS_X_W | D3DVS_Y_W | D3DVS_Z_W | D3DVS_W_W;

const char* OpName(DWORD op) {
  static const char* const names[] = {
      "?",  "DISABLE", "SELECTARG1", "SELECTARG2", "MODULATE", "MODULATE2X", "MODULATE4X", "ADD", "ADDSIGNED",
      "ADDSIGNED2X", "SUBTRACT", "ADDSMOOTH", "BLENDDIFFUSEALPHA", "BLENDTEXTUREALPHA", "BLENDFACTORALPHA",
      "BLENDTEXTUREALPHAPM", "BLENDCURRENTALPHA", "PREMODULATE", "MODULATEALPHA_ADDCOLOR",
      "MODULATECOLOR_ADDALPHA", "MODULATEINVALPHA_ADDCOLOR", "MODULATEINVCOLOR_ADDALPHA", "BUMPENVMAP",
      "BUMPENVMAPLUMINANCE", "DOTPRODUCT3", "MULTIPLYADD", "LERP"};
  return op < sizeof names / sizeof *names ? names[op] : "?";
}

// A source operand: register token bits without the modifier, and the modifier separately so
// that operations which need one of their own (bias, complement, sign) can check for a clash.
struct Source {
  DWORD reg;       // register type and number
  DWORD swizzle;   // D3DSP_NOSWIZZLE or kReplicateAlpha
  DWORD modifier;  // D3DSPSM_*
  DWORD Token() const { return 0x80000000u | reg | swizzle | modifier; }
  Source Alpha() const { return Source{reg, kReplicateAlpha, modifier}; }
  Source With(DWORD m) const { return Source{reg, swizzle, m}; }
};

class Builder {
 public:
  Builder(const std::vector<StageSetup>& stages, D3DCOLOR tfactor) : stages_(stages), tfactor_(tfactor) {}

  StageShader Build(bool specularAdd) {
    for (size_t i = 0; i < stages_.size() && error_.empty(); ++i) {
      stage_ = DWORD(i);
      const StageSetup& s = stages_[i];
      if (s.resultArg != D3DTA_CURRENT && s.resultArg != D3DTA_TEMP)
        Stop("RESULTARG " + std::to_string(s.resultArg) + " is neither CURRENT nor TEMP");
      const DWORD dest = s.resultArg == D3DTA_TEMP ? D3DSPR_TEMP | 1 : D3DSPR_TEMP | 0;
      const bool dot = s.colorOp == D3DTOP_DOTPRODUCT3;
      Operation(s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2, dest, dot ? D3DSP_WRITEMASK_ALL : kMaskRgb, false);
      // DOTPRODUCT3 fills all four channels; the alpha operation is not applied after it.
      if (!dot && s.alphaOp != D3DTOP_DISABLE)
        Operation(s.alphaOp, s.alphaArg0, s.alphaArg1, s.alphaArg2, dest, D3DSP_WRITEMASK_3, true);
      if (s.resultArg == D3DTA_TEMP) tempWritten_ = true;
    }
    if (specularAdd && error_.empty())
      Emit(D3DSIO_ADD, D3DSPR_TEMP | 0, kMaskRgb, 0, {Register(D3DSPR_TEMP | 0), Register(D3DSPR_INPUT | 1)});
    StageShader result;
    if (error_.empty() && arithmetic_ > kMaxArithmetic)
      error_ = "the stages need " + std::to_string(arithmetic_) + " ps.1.1 instructions, more than its " +
               std::to_string(kMaxArithmetic);
    if (!error_.empty()) {
      result.error = error_;
      return result;
    }
    std::vector<DWORD>& t = result.tokens;
    t.push_back(D3DPS_VERSION(1, 1));
    if (tfactorUsed_) {
      t.insert(t.end(), {DWORD(D3DSIO_DEF), 0x80000000u | D3DSPR_CONST | D3DSP_WRITEMASK_ALL | 0});
      const float c[4] = {float((tfactor_ >> 16) & 0xFF) / 255.0f, float((tfactor_ >> 8) & 0xFF) / 255.0f,
                          float(tfactor_ & 0xFF) / 255.0f, float(tfactor_ >> 24) / 255.0f};
      for (float f : c) {
        DWORD bits;
        std::memcpy(&bits, &f, 4);
        t.push_back(bits);
      }
    }
    for (DWORD i = 0; i < stages_.size(); ++i)
      if (stages_[i].texture)
        t.insert(t.end(), {DWORD(D3DSIO_TEX), 0x80000000u | D3DSPR_TEXTURE | D3DSP_WRITEMASK_ALL | i});
    // The current colour starts as the diffuse colour.
    t.insert(t.end(), {DWORD(D3DSIO_MOV), 0x80000000u | D3DSPR_TEMP | D3DSP_WRITEMASK_ALL | 0,
                       Register(D3DSPR_INPUT | 0).Token()});
    t.insert(t.end(), body_.begin(), body_.end());
    t.push_back(D3DPS_END());
    return result;
  }

 private:
  static Source Register(DWORD reg) { return Source{reg, D3DSP_NOSWIZZLE, D3DSPSM_NONE}; }

  void Stop(const std::string& why) {
    if (error_.empty()) error_ = "stage " + std::to_string(stage_) + ": " + why;
  }

  Source Arg(DWORD arg, bool alpha) {
    Source s = Register(D3DSPR_TEMP | 0);
    switch (arg & D3DTA_SELECTMASK) {
      case D3DTA_DIFFUSE: s = Register(D3DSPR_INPUT | 0); break;
      case D3DTA_CURRENT: break;
      case D3DTA_TEXTURE: s = Texture(); break;
      case D3DTA_TFACTOR:
        tfactorUsed_ = true;
        s = Register(D3DSPR_CONST | 0);
        break;
      case D3DTA_SPECULAR: s = Register(D3DSPR_INPUT | 1); break;
      case D3DTA_TEMP:
        if (!tempWritten_) Stop("reads D3DTA_TEMP before a stage wrote it");
        s = Register(D3DSPR_TEMP | 1);
        break;
      default: Stop("argument " + std::to_string(arg) + " is not one of the stage arguments");
    }
    if (arg & D3DTA_COMPLEMENT) s.modifier = D3DSPSM_COMP;
    if ((arg & D3DTA_ALPHAREPLICATE) && !alpha) s.swizzle = kReplicateAlpha;
    return s;
  }

  Source Texture() {
    if (!stages_[stage_].texture) Stop("reads D3DTA_TEXTURE with no texture bound");
    if (stage_ > 3) Stop("ps.1.1 has only the texture registers t0 to t3");
    return Register(D3DSPR_TEXTURE | stage_);
  }

  // `a` with modifier m, which must be the only one on it.
  Source Modified(const Source& a, DWORD m, const char* op) {
    if (a.modifier != D3DSPSM_NONE) Stop(std::string(op) + " on an argument that is already complemented");
    return a.With(m);
  }

  void Emit(DWORD opcode, DWORD dest, DWORD mask, DWORD shift, std::initializer_list<Source> sources) {
    body_.push_back(opcode);
    body_.push_back(0x80000000u | dest | mask | D3DSPDM_SATURATE | (shift << D3DSP_DSTSHIFT_SHIFT));
    for (const Source& s : sources) body_.push_back(s.Token());
    ++arithmetic_;
  }

  void Operation(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2, DWORD dest, DWORD mask, bool alpha) {
    const char* name = OpName(op);
    // Only the arguments an operation reads are looked at (an unused TEXTURE argument on a
    // stage without a texture is no error).
    auto a = [&](int which) { return Arg(which == 0 ? arg0 : which == 1 ? arg1 : arg2, alpha); };
    auto emit = [&](DWORD opcode, DWORD shift, std::initializer_list<Source> s) { Emit(opcode, dest, mask, shift, s); };
    switch (op) {
      case D3DTOP_SELECTARG1: emit(D3DSIO_MOV, 0, {a(1)}); break;
      case D3DTOP_SELECTARG2: emit(D3DSIO_MOV, 0, {a(2)}); break;
      case D3DTOP_MODULATE: emit(D3DSIO_MUL, 0, {a(1), a(2)}); break;
      case D3DTOP_MODULATE2X: emit(D3DSIO_MUL, 1, {a(1), a(2)}); break;
      case D3DTOP_MODULATE4X: emit(D3DSIO_MUL, 2, {a(1), a(2)}); break;
      case D3DTOP_ADD: emit(D3DSIO_ADD, 0, {a(1), a(2)}); break;
      case D3DTOP_ADDSIGNED:
      case D3DTOP_ADDSIGNED2X: {
        // arg1 + arg2 - 0.5: the bias on whichever argument has no modifier of its own.
        Source x = a(1), y = a(2);
        if (y.modifier != D3DSPSM_NONE) std::swap(x, y);
        emit(D3DSIO_ADD, op == D3DTOP_ADDSIGNED2X ? 1 : 0, {x, Modified(y, D3DSPSM_BIAS, name)});
        break;
      }
      case D3DTOP_SUBTRACT: emit(D3DSIO_SUB, 0, {a(1), a(2)}); break;
      case D3DTOP_ADDSMOOTH: {
        // arg1 + arg2 - arg1 * arg2 = arg1 * (1 - arg2) + arg2.
        Source x = a(1), y = a(2);
        if (y.modifier != D3DSPSM_NONE) std::swap(x, y);
        emit(D3DSIO_MAD, 0, {x, Modified(y, D3DSPSM_COMP, name), y});
        break;
      }
      case D3DTOP_BLENDDIFFUSEALPHA: emit(D3DSIO_LRP, 0, {Register(D3DSPR_INPUT | 0).Alpha(), a(1), a(2)}); break;
      case D3DTOP_BLENDTEXTUREALPHA: emit(D3DSIO_LRP, 0, {Texture().Alpha(), a(1), a(2)}); break;
      case D3DTOP_BLENDFACTORALPHA:
        tfactorUsed_ = true;
        emit(D3DSIO_LRP, 0, {Register(D3DSPR_CONST | 0).Alpha(), a(1), a(2)});
        break;
      case D3DTOP_BLENDCURRENTALPHA: emit(D3DSIO_LRP, 0, {Register(D3DSPR_TEMP | 0).Alpha(), a(1), a(2)}); break;
      case D3DTOP_BLENDTEXTUREALPHAPM:
        // arg1 + arg2 * (1 - texture alpha).
        emit(D3DSIO_MAD, 0, {a(2), Texture().Alpha().With(D3DSPSM_COMP), a(1)});
        break;
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
      case D3DTOP_MODULATECOLOR_ADDALPHA:
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA: {
        if (alpha) {
          Stop(std::string("ALPHAOP ") + name + " is a colour operation");
          break;
        }
        const Source x = a(1), y = a(2);
        if (op == D3DTOP_MODULATEALPHA_ADDCOLOR) emit(D3DSIO_MAD, 0, {x.Alpha(), y, x});
        if (op == D3DTOP_MODULATECOLOR_ADDALPHA) emit(D3DSIO_MAD, 0, {x, y, x.Alpha()});
        if (op == D3DTOP_MODULATEINVALPHA_ADDCOLOR) emit(D3DSIO_MAD, 0, {Modified(x.Alpha(), D3DSPSM_COMP, name), y, x});
        if (op == D3DTOP_MODULATEINVCOLOR_ADDALPHA) emit(D3DSIO_MAD, 0, {Modified(x, D3DSPSM_COMP, name), y, x.Alpha()});
        break;
      }
      case D3DTOP_DOTPRODUCT3:
        emit(D3DSIO_DP3, 0, {Modified(a(1), D3DSPSM_SIGN, name), Modified(a(2), D3DSPSM_SIGN, name)});
        break;
      case D3DTOP_MULTIPLYADD: emit(D3DSIO_MAD, 0, {a(1), a(2), a(0)}); break;
      case D3DTOP_LERP: emit(D3DSIO_LRP, 0, {a(0), a(1), a(2)}); break;
      default:
        Stop(std::string(alpha ? "ALPHAOP " : "COLOROP ") + name + " (" + std::to_string(op) +
             ") has no ps.1.1 equivalent here");
    }
  }

  const std::vector<StageSetup>& stages_;
  const D3DCOLOR tfactor_;
  std::vector<DWORD> body_;
  std::string error_;
  DWORD stage_ = 0, arithmetic_ = 1;  // the first move of the diffuse colour counts
  bool tfactorUsed_ = false, tempWritten_ = false;
};

}  // namespace

StageShader BuildStageShader(const std::vector<StageSetup>& stages, D3DCOLOR tfactor, bool specularAdd) {
  return Builder(stages, tfactor).Build(specularAdd);
}

}  // namespace d3d8replay
