// Cost of one scene frame at 1280 x 720: 500 lit, textured boxes in 10 materials over 8
// textures drawn by the scene renderer, beside the same triangles drawn by two minimal loops
// of raw OpenGL calls on the same context: BM_RawGlLitTriangles with the device's own lit
// program for these boxes (the like-for-like floor: the same vertex and fragment work), and
// BM_RawGlSameTriangles with a one-term light (the least these triangles cost to draw). The
// lit loop runs twice: with its matrices computed once at set-up (/matrices_per_frame:0,
// generous to it: the camera here stands still), and computing each object's world-view,
// world-view-projection and normal matrices every frame as a loop whose camera moves must
// (/matrices_per_frame:1, the fair comparison). Each benchmark sets up what it needs, so they
// run alone, in either order or interleaved.
//
// What a machine whose GPU does the vertex and pixel work feels: Mesa's no-op driver under
// its GL state tracker, so that a draw costs the processor what GL's own bookkeeping costs,
// without the rasterizer:
//   SDL_VIDEODRIVER=offscreen GALLIUM_NOOP=true GALLIUM_THREAD=0 bench_render
// GALLIUM_THREAD=0 matters: on Mesa 22.3 the no-op driver behind the threaded context keeps
// every buffer the constants of a draw are uploaded to, so each draw's constants land in
// fresh memory (about 150 page faults a frame, the process growing by 600 KB a frame), and
// whatever runs later in the same process pays more for its faults: the lit loop measured
// 3.5x slower than the scene that ran before it. The "faults" counter (minor page faults of
// the calling thread per frame) shows when that happens; at GALLIUM_THREAD=0 it is near 0.
//
// Instructions per frame, repeatable on a loaded machine: CORVALITH_BENCH_ITERATIONS=N runs
// N frames instead of two seconds' worth, and callgrind counts the frame functions alone:
//   valgrind --tool=callgrind --separate-threads=yes --toggle-collect='*SceneFrame*'
//     --toggle-collect='*RawFrame*' bench_render
// The difference between runs of N and M frames, divided by N - M, leaves out the first
// frame's program compilation. Under the no-op driver that is the GPU machine's count
// directly; on llvmpipe, what such a machine still spends is a frame less its draw calls:
// callgrind_annotate --tree=calling shows the inclusive cost of the GL draw function under
// DeviceGL::DrawIndexedPrimitive and under each raw frame function.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>

#include <sys/resource.h>

#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/stats.h"
#include "platform/gfx/trace/recorder.h"
#include "render/scene_renderer.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "src/resources/resource_fixture.h"
#include "support/geometry_writer.h"
#include "support/record_fixtures.h"
#include "support/scene_writer.h"

namespace {

using namespace testsupport;

// 500 boxes in 25 columns fill 20 rows. Ten materials share eight textures, so materials 8 and 9
// come back to textures 0 and 1.
constexpr int kObjects = 500, kMaterials = 10, kTextures = 8, kColumns = 25;

std::string Sorted(RecordEntries entries) {
  std::sort(entries.begin(), entries.end());
  return RecordText(entries);
}

// Box i stands on a 25 x 20 grid in the x-z plane, 3 units apart, seen from above and behind.
void Place(int i, float& x, float& z) {
  // The integer division centres the odd column count: 25 / 2 = 12, so column 0 is at x = -36,
  // column 12 at 0 and column 24 at 36. Box 37 is column 12 of row 1, at x = 0, z = 3.
  x = float(i % kColumns - kColumns / 2) * 3.0f;
  z = float(i / kColumns) * 3.0f;
}

// The one display and loaded scene that both benchmarks draw. The scene is found in the scene
// library and only pointed to here.
struct World {
  std::unique_ptr<DataFiles> files;
  Scene* scene = nullptr;

  World() {
    restest::SetUpDisplay(1280, 720);
    SceneWriter w;
    RestPoseFields eye;
    eye.position = {0, 40, -35};
    w.Object(5, "camera", kNoIndex, CameraBody(1, 0.9f, 500.0f), eye);
    RestPoseFields aim;
    aim.position = {0, 0, 25};
    w.Object(0, "aim", kNoIndex, GroupBody(), aim);
    RestPoseFields sun;
    sun.position = {-50, 80, -20};
    w.Object(9, "sun", kNoIndex, DirectionalBody(1), sun);
    for (int m = 0; m < kMaterials; ++m) w.Material("m" + std::to_string(m));
    for (int i = 0; i < kObjects; ++i) {
      RestPoseFields at;
      Place(i, at.position[0], at.position[2]);
      // The boxes share one mesh file and take the materials in turn, so neighbours in a row
      // differ in material and each material gets 50 boxes.
      w.Object(2, "box" + std::to_string(i), kNoIndex, MeshBody(0, uint16_t(i % kMaterials), "box.geo"), at);
    }
    RecordEntries materials;
    for (int m = 0; m < kMaterials; ++m) {
      MATERIALPARAMS p;
      p.orig_name = "m" + std::to_string(m);
      p.texture1 = "t" + std::to_string(m % kTextures) + ".dds";
      // The step 0x0A0A0A brightens the three channels alike without a carry between them:
      // material 9 adds 0x5A to 0x80, giving 0xFFDADADA.
      p.diffuse = p.ambient = 0xFF808080u + uint32_t(m) * 0x000A0A0Au;
      materials.emplace_back(p.orig_name, p.Pack());
    }
    const std::string pack = Sorted({{"Type", "ScenePack"}, {"Materials", Sorted(materials)}});
    std::vector<std::string> textures;
    restest::FileMap map;
    for (int t = 0; t < kTextures; ++t) {
      const std::string name = "t" + std::to_string(t) + ".dds";
      textures.push_back(RecordText({{"Type", "Texture"},
                                     {"filename", name},
                                     {"mipmaps", HexBytes(int32_t(0))},
                                     {"texture_format", HexBytes(int32_t(1))}}));
      std::vector<uint32_t> texels(64 * 64);
      // The product scatters the colours over the texels and alpha is forced to 255. Texel 0 is
      // 0xFF000000 | t << 4, so the eight images differ at least there; texel 1 is 0xFF9E3779 in
      // all of them.
      for (size_t k = 0; k < texels.size(); ++k) texels[k] = 0xFF000000u | uint32_t(k * 2654435761u >> 8) | (t << 4);
      map[name] = restest::DdsImage(64, 64, texels);
    }
    map["textures.bin"] = Bytes(ListRecordText("TextureList", textures));
    map["targets.bin"] = Bytes(restest::TargetsText({0}));
    // The key grid.scn here, the file of that name and the name given to FindScene have to agree;
    // likewise m0 to m9 name the materials in both the scene and its pack.
    map["scenes.bin"] = Bytes(Sorted({{"Type", "SceneList"}, {"grid.scn", pack}}));
    map["grid.scn"] = w.Build();
    map["box.geo"] = BoxMesh(1, 1, 1, "box.geo").File();
    files = restest::MakeFiles(map);
    Target::CreateInstance(*files);
    TextureLibrary::CreateInstance(*files, nullptr);
    SceneLibrary::CreateInstance()->LoadScenes(*files, nullptr);
    scene = SceneLibrary::Instance()->FindScene("grid.scn");
  }
};

World& TheWorld() {
  // Built on the first call and kept until the program ends, so neither the set-up nor the loading
  // is repeated when the library calls a benchmark function again with more iterations.
  static World world;
  return world;
}

// Two seconds each, or CORVALITH_BENCH_ITERATIONS frames.
void Timing(benchmark::internal::Benchmark* b) {
  const char* fixed = std::getenv("CORVALITH_BENCH_ITERATIONS");
  if (fixed && std::atoi(fixed) > 0)
    b->Iterations(std::atoi(fixed));
  else
    b->MinTime(2.0);
}

// Minor page faults of the calling thread so far.
double PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return double(usage.ru_minflt);
}

// One frame of the scene renderer, out of line so that a profile can single it out.
[[gnu::noinline]] void SceneFrame(const World& world, int frame) {
  static DefaultStates defaults;
  const float noMirror[4] = {};
  Target::Instance()->BeginFrame();
  defaults.Apply(0);
  render::RenderScene(frame, *world.scene, 0, 0, noMirror);
  Target::Instance()->Select(0, false, false, 1, 0);
  gDevice->EndScene();
  gDisplaySetup->inScene = false;
  glFinish();
}

void BM_SceneRenderer(benchmark::State& state) {
  World& world = TheWorld();
  const gfx::gl::DeviceCounts before = gfx::gl::Counts(gDevice);
  int frame = 0;
  const double faults = PageFaults();
  for (auto _ : state) SceneFrame(world, frame++);
  const gfx::gl::DeviceCounts after = gfx::gl::Counts(gDevice);
  const double frames = double(state.iterations());
  state.counters["faults"] = (PageFaults() - faults) / frames;
  state.counters["draws"] = double(after.draws - before.draws) / frames;
  state.counters["blocks"] = double(after.stateBlockApplications - before.stateBlockApplications) / frames;
  state.counters["visible"] = double(render::CurrentSceneContext().opaque.size());
}
BENCHMARK(BM_SceneRenderer)->Unit(benchmark::kMillisecond)->Apply(Timing);

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

GLuint Link(const char* vertex, const char* fragment) {
  const GLuint program = glCreateProgram();
  const GLuint shaders[2] = {Compile(GL_VERTEX_SHADER, vertex), Compile(GL_FRAGMENT_SHADER, fragment)};
  for (GLuint shader : shaders) glAttachShader(program, shader);
  glLinkProgram(program);
  for (GLuint shader : shaders) glDeleteShader(shader);
  return program;
}

// What the raw loops share: the box in one vertex and one index buffer, eight textures, a
// 1280 x 720 framebuffer with depth, and the renderer's draw order under the scene's camera.
// The vertex attributes sit where the device's generated programs read them (position 0,
// normal 1, first coordinate set 4), so a loop may use the device's own program text.
struct RawGl {
  struct Draw {
    int material;
    d3dx::Matrix world;
  };
  std::vector<Draw> draws;
  d3dx::Matrix view, projection;
  GLsizei indices = 0;
  GLuint vao = 0, buffers[2] = {}, textures[kTextures] = {}, framebuffer = 0, colour = 0, depth = 0;

  explicit RawGl(const World& world) {
    const MeshFixture box = BoxMesh(1, 1, 1);
    std::vector<float> vertices;
    for (size_t i = 0; i < box.positions.size(); ++i) {
      const float nx = box.normalXY[i][0], ny = box.normalXY[i][1];
      const float nz = (box.normalSigns[i] ? -1.0f : 1.0f) * std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny));
      vertices.insert(vertices.end(), {box.positions[i][0], box.positions[i][1], box.positions[i][2], nx, ny, nz,
                                       box.texCoords[i][0], box.texCoords[i][1]});
    }
    indices = GLsizei(box.indices.size());
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(box.indices.size() * 2), box.indices.data(), GL_STATIC_DRAW);
    for (GLuint a : {0u, 1u, 4u}) glEnableVertexAttribArray(a);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(12));
    glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(24));
    glGenTextures(kTextures, textures);
    std::vector<uint32_t> texels(64 * 64, 0xFF808080u);
    glActiveTexture(GL_TEXTURE0);
    for (GLuint t : textures) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    }
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1280, 720);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1280, 720);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, 1280, 720);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    // The same view and projection as the scene's camera, and the renderer's draw order.
    const scene::Camera& camera = *world.scene->cameras[0];
    view = camera.view;
    projection = camera.projection;
    for (const render::VisibleEntry& e : render::CurrentSceneContext().opaque)
      draws.push_back({e.material, e.object->world});
  }
  ~RawGl() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(kTextures, textures);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    // The device's context is left as this loop's drawing made it.
    gfx::gl::ForgetGlState(gfx::trace::InnerDevice(gDevice));
  }
};

struct RawDraw {
  int texture;
  d3dx::Matrix wvp;
};

// One frame of the raw loop, out of line like SceneFrame.
[[gnu::noinline]] void RawFrame(const std::vector<RawDraw>& draws, const GLuint* textures, GLint wvp,
                                GLsizei indices) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  int bound = -1;
  for (const RawDraw& draw : draws) {
    if (draw.texture != bound) glBindTexture(GL_TEXTURE_2D, textures[draw.texture]);
    bound = draw.texture;
    // Row vectors times the matrix equal the matrix's transpose acting on columns.
    glUniformMatrix4fv(wvp, 1, GL_FALSE, &draw.wvp.m[0][0]);
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
  }
  glFinish();
}

// The floor of what drawing these triangles costs on this rasterizer: the same boxes, each
// with its world-view-projection matrix, a per-vertex light term and one texture. Its vertex
// stage does far less than the scene's lit program (BM_RawGlLitTriangles does the same).
void BM_RawGlSameTriangles(benchmark::State& state) {
  World& world = TheWorld();
  // One frame of the renderer places the camera and sorts the boxes into its draw order.
  SceneFrame(world, 0);
  static const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 4) in vec2 uv;
uniform mat4 wvp;
uniform vec3 light;
out vec2 texcoord;
out float shade;
void main() {
  gl_Position = wvp * vec4(position, 1.0);
  texcoord = uv;
  shade = 0.25 + max(dot(normal, light), 0.0);
})";
  static const char* kFragment = R"(#version 330 core
in vec2 texcoord;
in float shade;
uniform sampler2D tex;
out vec4 colour;
void main() { colour = texture(tex, texcoord) * shade; })";
  RawGl gl(world);
  const GLuint program = Link(kVertex, kFragment);
  glUseProgram(program);
  const GLint wvp = glGetUniformLocation(program, "wvp");
  glUniform3f(glGetUniformLocation(program, "light"), 0.5f, 0.7f, -0.5f);
  const d3dx::Matrix viewProjection = d3dx::MatrixMultiply(gl.view, gl.projection);
  std::vector<RawDraw> draws;
  for (const RawGl::Draw& d : gl.draws)
    draws.push_back({d.material % kTextures, d3dx::MatrixMultiply(d.world, viewProjection)});
  const double faults = PageFaults();
  for (auto _ : state) RawFrame(draws, gl.textures, wvp, gl.indices);
  state.counters["faults"] = (PageFaults() - faults) / double(state.iterations());
  state.counters["draws"] = double(draws.size());
  glDeleteProgram(program);
}
BENCHMARK(BM_RawGlSameTriangles)->Unit(benchmark::kMillisecond)->Apply(Timing);

// The source of one of a linked program's shaders (the device deletes its shaders after
// linking; attached, they live on).
std::string ShaderSource(GLuint program, GLenum kind) {
  GLuint shaders[2] = {};
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  for (GLsizei i = 0; i < count; ++i) {
    GLint type = 0, length = 0;
    glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
    if (GLenum(type) != kind) continue;
    glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
    std::string text(size_t(std::max(length, 1)), '\0');
    glGetShaderSource(shaders[i], length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
  }
  return {};
}

// Gives `to` every uniform value `from` holds (both linked from the same source).
void CopyUniforms(GLuint from, GLuint to) {
  GLint count = 0;
  glGetProgramiv(from, GL_ACTIVE_UNIFORMS, &count);
  glUseProgram(to);
  for (GLint u = 0; u < count; ++u) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(from, GLuint(u), sizeof name, nullptr, &size, &type, name);
    std::string base = name;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
    for (GLint e = 0; e < size; ++e) {
      const std::string element = size > 1 ? base + "[" + std::to_string(e) + "]" : base;
      const GLint source = glGetUniformLocation(from, element.c_str());
      const GLint target = glGetUniformLocation(to, element.c_str());
      float f[16] = {};
      GLint i = 0;
      switch (type) {
        case GL_FLOAT: glGetUniformfv(from, source, f), glUniform1fv(target, 1, f); break;
        case GL_FLOAT_VEC2: glGetUniformfv(from, source, f), glUniform2fv(target, 1, f); break;
        case GL_FLOAT_VEC3: glGetUniformfv(from, source, f), glUniform3fv(target, 1, f); break;
        case GL_FLOAT_VEC4: glGetUniformfv(from, source, f), glUniform4fv(target, 1, f); break;
        case GL_FLOAT_MAT4: glGetUniformfv(from, source, f), glUniformMatrix4fv(target, 1, GL_FALSE, f); break;
        default: glGetUniformiv(from, source, &i), glUniform1i(target, i); break;  // int, bool, samplers
      }
    }
  }
}

struct LitDraw {
  int material;
  d3dx::Matrix world, wvp, worldView, normalMatrix;
};

// What a loop whose camera moves computes for each object every frame.
void ObjectMatrices(LitDraw& draw, const d3dx::Matrix& view, const d3dx::Matrix& projection) {
  draw.worldView = d3dx::MatrixMultiply(draw.world, view);
  draw.wvp = d3dx::MatrixMultiply(draw.worldView, projection);
  d3dx::MatrixInverse(draw.normalMatrix, nullptr, draw.worldView);
  draw.normalMatrix = d3dx::MatrixTranspose(draw.normalMatrix);
}

// Where the lit loop sends its per-object and per-material values.
struct LitUniforms {
  GLint wvp, worldView, normalMatrix, diffuse, ambient;
};

// One frame of the lit raw loop, out of line like SceneFrame: per object three matrices
// (computed first when a view is given), per material its two colours and its texture.
[[gnu::noinline]] void LitRawFrame(std::vector<LitDraw>& draws, const float (*colours)[4], const GLuint* textures,
                                   const LitUniforms& u, GLsizei indices, const d3dx::Matrix* view,
                                   const d3dx::Matrix& projection) {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  int material = -1;
  for (LitDraw& draw : draws) {
    if (view) ObjectMatrices(draw, *view, projection);
    if (draw.material != material) {
      material = draw.material;
      glBindTexture(GL_TEXTURE_2D, textures[material % kTextures]);
      glUniform4fv(u.diffuse, 1, colours[material]);
      glUniform4fv(u.ambient, 1, colours[material]);
    }
    glUniformMatrix4fv(u.wvp, 1, GL_FALSE, &draw.wvp.m[0][0]);
    glUniformMatrix4fv(u.worldView, 1, GL_FALSE, &draw.worldView.m[0][0]);
    glUniformMatrix4fv(u.normalMatrix, 1, GL_FALSE, &draw.normalMatrix.m[0][0]);
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, nullptr);
  }
  glFinish();
}

// The like-for-like floor: the same boxes drawn with the very GLSL the device generates for
// the scene's lit boxes (Direct3D's lighting of the scene's light, the material, one
// texture stage), taken from the device's program once at set-up with all its uniform
// values, and then only what a hand-written loop sends: each object's matrices and each
// material's colours and texture.
void BM_RawGlLitTriangles(benchmark::State& state) {
  World& world = TheWorld();
  // The scene's light comes in with its first update: from the second frame on, the last
  // draw of a frame is a lit box.
  SceneFrame(world, 0);
  SceneFrame(world, 1);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  const std::string vertex = ShaderSource(GLuint(current), GL_VERTEX_SHADER);
  const std::string fragment = ShaderSource(GLuint(current), GL_FRAGMENT_SHADER);
  if (vertex.find("Lighting(") == std::string::npos) {
    state.SkipWithError("the scene's last draw was not lit");
    return;
  }
  RawGl gl(world);
  const GLuint program = Link(vertex.c_str(), fragment.c_str());
  CopyUniforms(GLuint(current), program);
  const LitUniforms u{glGetUniformLocation(program, "u_wvp"), glGetUniformLocation(program, "u_worldView"),
                      glGetUniformLocation(program, "u_normalMatrix"),
                      glGetUniformLocation(program, "u_materialDiffuse"),
                      glGetUniformLocation(program, "u_materialAmbient")};
  float colours[kMaterials][4];
  for (int m = 0; m < kMaterials; ++m) {
    const uint32_t c = 0xFF808080u + uint32_t(m) * 0x000A0A0Au;
    for (int k = 0; k < 3; ++k) colours[m][k] = float((c >> (16 - 8 * k)) & 0xFF) / 255.0f;
    colours[m][3] = 1.0f;
  }
  std::vector<LitDraw> draws;
  for (const RawGl::Draw& d : gl.draws) {
    LitDraw draw{d.material, d.world, {}, {}, {}};
    ObjectMatrices(draw, gl.view, gl.projection);
    draws.push_back(draw);
  }
  const d3dx::Matrix* view = state.range(0) ? &gl.view : nullptr;
  const double faults = PageFaults();
  for (auto _ : state) LitRawFrame(draws, colours, gl.textures, u, gl.indices, view, gl.projection);
  state.counters["faults"] = (PageFaults() - faults) / double(state.iterations());
  state.counters["draws"] = double(draws.size());
  glDeleteProgram(program);
}
BENCHMARK(BM_RawGlLitTriangles)->ArgName("matrices_per_frame")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(Timing);

}  // namespace
