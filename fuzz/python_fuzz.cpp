// The Python package's reading path in process: rux.open on a history
// (with a data file beside it), its properties, read(), read_samples() and
// memmap(), then the xarray engine's open_dataset and the loading of its
// variables (where the axes are small enough for an input to hold them).  The compiled
// layer (python/src/module.cpp) is built into this program and handed to an
// embedded interpreter as rux._rux, so the library under the package runs
// with the sanitizers and the fuzzer's coverage; the Python modules come
// from the source tree.  The library's refusals reach Python as rux.Error
// (or the OSError of their errno), the ValueError a bad argument gives or
// the MemoryError of samples promised from a stream: those are clean ends;
// any other exception is a finding.
//
// Input: the history of d.H, a NUL, then the bytes of its data file d
// (in="d" names it; the history may name anything else instead).
#include <pybind11/embed.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"

extern "C" PyObject *PyInit__rux();

namespace py = pybind11;

// The interpreter, never finalised; kept where LeakSanitizer sees it held.
py::scoped_interpreter *python_fuzz_interpreter = nullptr;

namespace {

constexpr const char *kScript = R"(
import gc
import rux
import rux.xarray_backend as backend
import xarray

# MemoryError: the samples a history promises from a stream, asked for
# before they can be counted (fuzz/python_fuzz.options).
CLEAN = (rux.Error, OSError, ValueError, MemoryError)
LOADED = 1 << 20
frozen = False

def one(path):
    global frozen
    try:
        with rux.open(path) as ds:
            _ = (ds.shape, ds.axes, ds.esize, ds.format, dict(ds.history), ds.data_files)
            ds.read()
            if ds.size > 0:
                ds.read_samples(0, 1)
            ds.memmap()
    except CLEAN:
        pass
    try:
        with xarray.open_dataset(path, engine=backend.RuxBackendEntrypoint) as x:
            _ = dict(x.attrs)
            # Loaded where the history's axes are of a size the fuzzer's
            # inputs could hold: the engine's reading plan and its axis
            # coordinates take memory by the axes' lengths, whatever the
            # data hold.
            for variable in list(x.data_vars.values()) + list(x.coords.values()):
                if variable.size <= LOADED:
                    variable.variable.load()
    except CLEAN:
        pass
    gc.collect()
    if not frozen:
        # What the imports and the first input's lazy imports made lives
        # for the process: frozen, each later collection walks only what
        # one input made (0.01 ms instead of 8.5).
        gc.freeze()
        frozen = True
)";

py::object &one() {
  static py::object *f = [] {
    // Lives for the process: finalising the interpreter at exit would run
    // after the library's own state is gone.
    python_fuzz_interpreter = new py::scoped_interpreter(true, 0, nullptr, false);
    py::module_ sys = py::module_::import("sys");
    py::list argv;
    argv.append("python_fuzz");
    sys.attr("argv") = argv;
    sys.attr("path").attr("insert")(0, RUX_PYTHON_SOURCE_DIR);
    // The package's compiled layer is this program's: made here and put
    // where the package's import of it looks first.
    PyObject *compiled = PyInit__rux();
    if (compiled == nullptr) throw py::error_already_set();
    sys.attr("modules")["rux._rux"] = py::reinterpret_steal<py::object>(compiled);
    py::dict globals;
    py::exec(kScript, globals);
    return new py::object(globals["one"]);
  }();
  return *f;
}

}  // namespace

// Read by LeakSanitizer where it runs.  The interpreter is never
// finalised: what Python and the extension modules it loads (numpy, pandas,
// xarray, the ssl they pull in) hold at exit is theirs, and so are the
// compiled layer's functions, made once at its import.  The library's own
// leaks are still reported.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libpython3\n"
         "leak:site-packages\n"
         "leak:dist-packages\n"
         "leak:libcrypto\n"
         "leak:pybind11_init__rux\n";
}

// A history may promise any number of samples from a stream, and reading
// them asks for that memory first (a MemoryError where the system refuses).
// The sanitizer refuses a single allocation above 2 GiB as a full machine
// would, instead of ending the run: it writes shadow memory for all of it,
// an eighth of its size, at once.  Here, not in the fuzz run's options, so
// the suites' replays under the sanitizers do the same.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  const std::vector<std::string> parts = fields(data, size, 2);
  py::object &run = one();
  clear_scratch_dir();
  write_file("d.H", parts[0]);
  write_file("d", parts.size() > 1 ? parts[1] : std::string());
  const std::string path = scratch_path("d.H");
  run_input([&] {
    try {
      run(path);
    } catch (const py::error_already_set &e) {
      std::fprintf(stderr, "python_fuzz: %s\n", e.what());
      std::abort();
    }
  });
  return 0;
}
