/*
 * registryBench.cpp --
 *
 *    What a customer's registry costs the simulated machine: a generated SYSTEM hive, as a hive
 *    file and as the .reg file regedit would export, loaded into the registry, exported and
 *    saved to a machine file; and the two shapes that once took minutes, a key with very many
 *    subkeys and the removal of many values one by one. Each reports seconds and, for the
 *    loads, the bytes the registry holds per key.
 *
 *    The generated hive has the shape of a SYSTEM hive: ControlSet001 with Control\Class (device
 *    classes and their instances), Enum (buses, devices, instances with their parameters and
 *    properties, nine levels down) and Services (services with Parameters, Enum and Security),
 *    about five values per key in the types Windows uses there. It has no Select key, so the
 *    control set goes in once (not also as CurrentControlSet).
 */

#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <hivex.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emptyHive.h"
#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

struct GenValue {
   std::string name;
   DWORD type;
   std::vector<BYTE> data;
};

/* A key of the generated hive, in depth-first order: its level below the hive's root. */
struct GenKey {
   size_t depth;
   std::string name;
   std::vector<GenValue> values;
};

struct GenHive {
   std::vector<GenKey> keys;
   size_t values = 0;
};

class Generator {
public:
   explicit Generator(size_t keys) : budget_(keys) {}

   GenHive Run()
   {
      Key(1, "ControlSet001", 0);
      Key(2, "Control", 3);
      Key(3, "Class", 0);
      size_t classes = 64;
      size_t perClass = std::max<size_t>(1, budget_ / 5 / classes);
      for (size_t c = 0; c < classes; c++) {
         Key(4, Guid(c), 4);
         for (size_t i = 0; i < perClass; i++) {
            Key(5, Number4(i), 15);
         }
      }
      Key(2, "Enum", 0);
      const char *buses[] = { "ACPI", "HID", "PCI", "ROOT", "SCSI", "STORAGE", "SWD", "USB" };
      size_t devices = std::max<size_t>(1, budget_ * 45 / 100 / 10 / G_N_ELEMENTS(buses));
      for (const char *bus : buses) {
         Key(3, bus, 0);
         for (size_t d = 0; d < devices; d++) {
            Key(4, Device(d), 0);
            Key(5, Instance(d), 12);
            Key(6, "Device Parameters", 4);
            Key(6, "Properties", 0);
            for (size_t g = 0; g < 2; g++) {
               Key(7, Guid(100 + g), 0);
               Key(8, "0002", 1);
               Key(8, "0003", 1);
            }
         }
      }
      Key(2, "Services", 0);
      while (hive_.keys.size() + 5 <= budget_) {
         size_t s = services_++;
         Key(3, (s % 3 == 0 ? "svc" : "Svc") + Number4(s), 9);
         Key(4, "Enum", 3);
         Key(4, "Parameters", 4);
         if (s % 4 == 0) {
            Key(5, "Wdf", 2);
         }
         Key(4, "Security", 1);
      }
      while (hive_.keys.size() < budget_) {
         Key(1, "Setup" + Number4(hive_.keys.size()), 2);
      }
      return std::move(hive_);
   }

private:
   guint32 Next()
   {
      seed_ = seed_ * 1664525u + 1013904223u;
      return seed_ >> 8;
   }

   static std::string Number4(size_t n)
   {
      char text[16];
      g_snprintf(text, sizeof text, "%04zu", n);
      return text;
   }

   static std::string Guid(size_t n)
   {
      char text[48];
      g_snprintf(text, sizeof text, "{4d36e9%02zx-e325-11ce-bfc1-08002be1%04zx}", n % 256, n);
      return text;
   }

   std::string Device(size_t n)
   {
      char text[64];
      g_snprintf(text, sizeof text, "VEN_%04X&DEV_%04zX&SUBSYS_%08X&REV_%02X", Next() % 0x10000, n, Next(),
                 Next() % 256);
      return text;
   }

   std::string Instance(size_t n)
   {
      char text[32];
      g_snprintf(text, sizeof text, "3&%08x&0&%02zX", Next(), n % 256);
      return text;
   }

   std::vector<BYTE> Text(size_t length)
   {
      std::vector<BYTE> bytes;
      for (size_t i = 0; i < length; i++) {
         bytes.push_back((BYTE)("abcdefghijklmnopqrstuvwxyz\\ .%"[Next() % 30]));
         bytes.push_back(0);
      }
      bytes.push_back(0);
      bytes.push_back(0);
      return bytes;
   }

   GenValue Value(size_t i)
   {
      static const char *const names[] = { "DisplayName", "ImagePath", "Start", "Type", "ErrorControl", "Group",
                                           "DependOnService", "Description", "ObjectName", "Tag", "DriverDesc",
                                           "ProviderName", "InfPath", "MatchingDeviceId", "ConfigFlags" };
      GenValue value;
      value.name = names[i % G_N_ELEMENTS(names)];
      switch (Next() % 6) {
      case 0:
      case 1:
         value.type = REG_SZ;
         value.data = Text(10 + Next() % 50);
         break;
      case 2:
         value.type = REG_EXPAND_SZ;
         value.data = Text(20 + Next() % 40);
         break;
      case 3: {
         value.type = REG_DWORD;
         guint32 number = Next();
         value.data.assign((BYTE *)&number, (BYTE *)&number + 4);
         break;
      }
      case 4:
         value.type = REG_BINARY;
         for (size_t n = 8 + Next() % 56; n > 0; n--) {
            value.data.push_back((BYTE)Next());
         }
         break;
      default:
         value.type = REG_MULTI_SZ;
         value.data = Text(8 + Next() % 20);
         value.data.insert(value.data.end() - 2, { 'x', 0, 0, 0 });
         break;
      }
      return value;
   }

   void Key(size_t depth, const std::string &name, size_t values)
   {
      GenKey key{ depth, name, {} };
      for (size_t i = 0; i < values; i++) {
         key.values.push_back(Value(i));
      }
      hive_.values += values;
      hive_.keys.push_back(std::move(key));
   }

   size_t budget_;
   size_t services_ = 0;
   guint32 seed_ = 12345;
   GenHive hive_;
};

/* The .reg file regedit would export: UTF-16LE, CRLF, hex lines wrapped at 80 columns. */
std::string RegText(const GenHive &hive, const char *top)
{
   std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
   std::vector<std::string> path(1, top);
   for (const GenKey &key : hive.keys) {
      path.resize(key.depth);
      path.push_back(key.name);
      text += "[HKEY_LOCAL_MACHINE";
      for (const std::string &part : path) {
         text += "\\" + part;
      }
      text += "]\r\n";
      for (const GenValue &value : key.values) {
         std::string line = "\"" + value.name + "\"=";
         if (value.type == REG_SZ) {
            line += "\"";
            for (size_t i = 0; i + 2 < value.data.size(); i += 2) {
               char c = (char)value.data[i];
               if (c == '\\' || c == '"') {
                  line += '\\';
               }
               line += c;
            }
            line += "\"";
         } else if (value.type == REG_DWORD) {
            char digits[16];
            g_snprintf(digits, sizeof digits, "dword:%02x%02x%02x%02x", value.data[3], value.data[2], value.data[1],
                       value.data[0]);
            line += digits;
         } else {
            char prefix[16];
            g_snprintf(prefix, sizeof prefix, value.type == REG_BINARY ? "hex:" : "hex(%x):", (unsigned)value.type);
            line += prefix;
            size_t start = 0;
            for (size_t i = 0; i < value.data.size(); i++) {
               char pair[4];
               g_snprintf(pair, sizeof pair, "%02x", value.data[i]);
               line += pair;
               if (i + 1 < value.data.size()) {
                  line += ",";
                  if (line.size() - start >= 77) {
                     line += "\\\r\n  ";
                     start = line.size() - 2;
                  }
               }
            }
         }
         text += line + "\r\n";
      }
      text += "\r\n";
   }
   std::string bytes("\xFF\xFE");
   bytes.reserve(2 + text.size() * 2);
   for (char c : text) {
      bytes.push_back(c);
      bytes.push_back('\0');
   }
   return bytes;
}

/* The hive file, written through libhivex into a folder of its own. */
std::string HiveFile(const GenHive &hive, const std::string &dir)
{
   std::string path = dir + "/SYSTEM";
   std::string empty = emptyhive::EmptyHive();
   if (!g_file_set_contents(path.c_str(), empty.data(), (gssize)empty.size(), NULL)) {
      return std::string();
   }
   hive_h *h = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
   if (h == NULL) {
      return std::string();
   }
   std::vector<hive_node_h> nodes(1, hivex_root(h));
   for (const GenKey &key : hive.keys) {
      nodes.resize(key.depth);
      hive_node_h node = hivex_node_add_child(h, nodes.back(), key.name.c_str());
      std::vector<hive_set_value> values;
      for (const GenValue &value : key.values) {
         values.push_back(hive_set_value{ const_cast<char *>(value.name.c_str()), (hive_type)value.type,
                                          value.data.size(), (char *)value.data.data() });
      }
      if (node == 0 || hivex_node_set_values(h, node, values.size(), values.data(), 0) != 0) {
         hivex_close(h);
         return std::string();
      }
      nodes.push_back(node);
   }
   bool ok = hivex_commit(h, NULL, 0) == 0;
   hivex_close(h);
   return ok ? path : std::string();
}

size_t HeapInUse()
{
   return mallinfo2().uordblks;
}

/* The generated inputs, made once per size. */
struct Inputs {
   size_t keys = 0;
   GenHive hive;
   std::string reg;
   std::string hivePath;
};

std::string &TempDir()
{
   static std::string dir;
   if (dir.empty()) {
      gchar *made = g_dir_make_tmp("registry-bench-XXXXXX", NULL);
      dir = made != NULL ? made : "";
      g_free(made);
   }
   return dir;
}

const Inputs &InputsOf(size_t keys, bool withHive)
{
   static std::vector<Inputs *> made;
   for (Inputs *inputs : made) {
      if (inputs->keys == keys) {
         if (withHive && inputs->hivePath.empty()) {
            std::string dir = TempDir() + "/" + std::to_string(keys);
            g_mkdir_with_parents(dir.c_str(), 0700);
            inputs->hivePath = HiveFile(inputs->hive, dir);
         }
         return *inputs;
      }
   }
   Inputs *inputs = new Inputs();
   inputs->keys = keys;
   inputs->hive = Generator(keys).Run();
   inputs->reg = RegText(inputs->hive, "SYSTEM");
   made.push_back(inputs);
   return InputsOf(keys, withHive);
}

/* Loads once per iteration into an empty machine; reports seconds, keys, values and bytes per key. */
template <typename Load>
void MeasureLoad(benchmark::State &state, const Inputs &inputs, Load load)
{
   size_t held = 0;
   for (auto _ : state) {
      state.PauseTiming();
      winsim_reset();
      malloc_trim(0);
      size_t before = HeapInUse();
      state.ResumeTiming();
      if (!load()) {
         state.SkipWithError("the load failed");
         break;
      }
      state.PauseTiming();
      held = HeapInUse() - before;
      state.ResumeTiming();
   }
   state.counters["keys"] = (double)inputs.hive.keys.size();
   state.counters["values"] = (double)inputs.hive.values;
   state.counters["bytes_per_key"] = (double)held / (double)inputs.hive.keys.size();
   winsim_reset();
}

void RegLoad(benchmark::State &state)
{
   const Inputs &inputs = InputsOf((size_t)state.range(0), false);
   state.counters["file_bytes"] = (double)inputs.reg.size();
   MeasureLoad(state, inputs, [&] {
      char *error = NULL;
      BOOL ok = winsim_load_reg_data(inputs.reg.data(), inputs.reg.size(), NULL, &error);
      g_free(error);
      return ok;
   });
}

void HiveLoad(benchmark::State &state)
{
   const Inputs &inputs = InputsOf((size_t)state.range(0), true);
   if (inputs.hivePath.empty()) {
      state.SkipWithError("the hive could not be written");
      return;
   }
   MeasureLoad(state, inputs, [&] {
      char *error = NULL, *notes = NULL;
      BOOL ok = winsim_load_hive_file(inputs.hivePath.c_str(), &notes, &error);
      g_free(error);
      g_free(notes);
      return ok;
   });
}

/* An empty machine with the generated registry of the benchmark's size. */
bool LoadGenerated(benchmark::State &state)
{
   const Inputs &inputs = InputsOf((size_t)state.range(0), false);
   winsim_reset();
   if (!winsim_load_reg_data(inputs.reg.data(), inputs.reg.size(), NULL, NULL)) {
      state.SkipWithError("the load failed");
      return false;
   }
   return true;
}

/* With the registry loaded: the export of all of it, and the machine file saved and loaded. */
void RegExport(benchmark::State &state)
{
   if (!LoadGenerated(state)) {
      return;
   }
   for (auto _ : state) {
      /* Into memory the process gives back first, as a load is measured: else a small export
         reuses its last block from the heap while a large one is always fresh pages. */
      state.PauseTiming();
      malloc_trim(0);
      state.ResumeTiming();
      size_t length = 0;
      void *bytes = winsim_export_reg_data("HKEY_LOCAL_MACHINE\\SYSTEM", &length, NULL);
      benchmark::DoNotOptimize(bytes);
      g_free(bytes);
   }
   winsim_reset();
}

void MachineFileRoundTrip(benchmark::State &state)
{
   if (!LoadGenerated(state)) {
      return;
   }
   for (auto _ : state) {
      char *json = winsim_save_machine_json();
      char *error = NULL;
      if (!winsim_load_machine_json(json, strlen(json), &error)) {
         state.SkipWithError(error != NULL ? error : "the machine file did not load");
      }
      g_free(error);
      g_free(json);
   }
   winsim_reset();
}

/* One key with N subkeys, in an order other than their names', as one .reg file. */
void Siblings(benchmark::State &state)
{
   size_t n = (size_t)state.range(0);
   std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
   for (size_t i = 0; i < n; i++) {
      char line[96];
      g_snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\SYSTEM\\Many\\%s%07zu]\r\n\"v\"=dword:00000001\r\n\r\n",
                 i % 2 == 0 ? "key" : "KEY", (i * 7919) % n);
      text += line;
   }
   for (auto _ : state) {
      state.PauseTiming();
      winsim_reset();
      state.ResumeTiming();
      if (!winsim_load_reg_data(text.data(), text.size(), NULL, NULL)) {
         state.SkipWithError("the load failed");
      }
   }
   winsim_reset();
}

/* N values of one key removed one by one with RegDeleteValueW, first set first. */
void ValueDeletions(benchmark::State &state)
{
   size_t n = (size_t)state.range(0);
   std::vector<std::u16string> names;
   for (size_t i = 0; i < n; i++) {
      char name[32];
      g_snprintf(name, sizeof name, "Value%07zu", i);
      names.push_back(std::u16string(name, name + strlen(name)));
   }
   for (auto _ : state) {
      state.PauseTiming();
      winsim_reset();
      HKEY key = NULL;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Many", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
      DWORD data = 1;
      for (const std::u16string &name : names) {
         RegSetValueExW(key, name.c_str(), 0, REG_DWORD, (const BYTE *)&data, sizeof data);
      }
      winsim_calls_reset();
      state.ResumeTiming();
      for (const std::u16string &name : names) {
         if (RegDeleteValueW(key, name.c_str()) != ERROR_SUCCESS) {
            state.SkipWithError("a value could not be removed");
            break;
         }
      }
      state.PauseTiming();
      RegCloseKey(key);
      state.ResumeTiming();
   }
   winsim_reset();
}

BENCHMARK(RegLoad)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(HiveLoad)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(RegExport)->Arg(20000)->Arg(200000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(MachineFileRoundTrip)->Arg(20000)->Arg(200000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Siblings)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(ValueDeletions)->Arg(4000)->Arg(40000)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   if (!TempDir().empty()) {
      for (const char *size : { "2000", "20000", "200000" }) {
         std::string dir = TempDir() + "/" + size;
         g_remove((dir + "/SYSTEM").c_str());
         g_rmdir(dir.c_str());
      }
      g_rmdir(TempDir().c_str());
   }
   return 0;
}
