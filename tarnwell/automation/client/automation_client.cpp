// automation_client [FILE]: a client of the stack server's automation classes, doing what a
// script does on Windows. It reads commands from FILE or its standard input, one per line, and
// prints each result and each event as one name=value line:
//
//   create NAME PROGID|{CLSID}      created NAME=0x00000000 (the HRESULT)
//   call NAME MEMBER [ARG ...]      NAME.MEMBER=0x00000000 [result=VALUE] [out1=VALUE ...]
//   advise NAME [bare]              advised NAME=COOKIE (or the HRESULT): its event sink on the
//                                   class's event interface; "bare": a sink that answers as
//                                   IDispatch only, without the event interface
//   unadvise NAME [COOKIE]          unadvised NAME=0x00000000: its own connection, or the cookie's
//   release NAME                    released NAME
//   wait EVENT MS                   waited EVENT=ok, or waited EVENT=timeout after MS on the real clock
//   pid                             pid=ID
//   stamps                          stamps=on: from now on each event line is preceded by
//                                   "at NAME.EVENT=MS", the milliseconds of the real clock when the
//                                   event arrived
//   on EVENT COMMAND ...            runs the command (call or wait) from the event's handler each
//                                   time EVENT arrives, before the handler returns
//   answer EVENT HRESULT            answering EVENT=HRESULT: what every sink answers to EVENT from
//                                   now on (S_OK until then)
//   # comment
//
// Arguments: 12 and -3 (I4), 7s (I2), 7i (INT), 7u (UI4), "text" (BSTR), aa:bb:cc (bytes), null
// (a null IDispatch), sink (this client's sink for NAME's event interface, for RegisterSink), pid
// (this process's id, UI4), &7 / &7i (an I4 / INT passed by reference, printed after the call),
// and &aa:bb:cc (bytes in a VARIANT passed by reference, as a script passes its variable).
// Members are found by name in the server (GetIDsOfNames). Events print as
// "event NAME.EVENT=ARG,ARG,..." with bytes as hex (aa:bb:..).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/kernel/processes.h"
#include "platform/processes/process_calls.h"
#include "tarnwell/automation/type_library.h"

namespace {

using namespace platform::com;

std::mutex g_output;
std::mutex g_state;  // g_objects and g_rules
std::multimap<std::string, std::string> g_rules;  // event name -> command
std::map<std::string, HRESULT> g_answers;         // event name -> the sinks' answer

void RunCommand(const std::string& line);
std::condition_variable g_eventArrived;
std::map<std::string, int> g_unclaimed;  // events by name not yet waited for
std::atomic<bool> g_stamps{false};

void Print(const std::string& line) {
  std::lock_guard lock(g_output);
  std::cout << line << std::endl;
}

std::string Hex32(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string ValueText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: case VT_INT: return std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return "\"" + platform::text::Utf16ToUtf8(BstrView(v.bstrVal)) + "\"";
    case VT_ARRAY | VT_UI1: {
      const auto bytes = ByteArrayBytes(v.parray);
      std::string text;
      char part[4];
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
        text += part;
      }
      return "bytes" + std::to_string(bytes.size()) + (bytes.empty() ? "" : "=" + text);
    }
    default:
      if (v.vt & VT_BYREF) {
        VARIANT plain;
        VariantInit(&plain);
        std::string text = SUCCEEDED(VariantCopyInd(&plain, &v)) ? ValueText(plain) : "?";
        VariantClear(&plain);
        return text;
      }
      return "vt" + std::to_string(v.vt);
  }
}

// An event sink for one object: answers to the object's event interface and prints each event.
class ClientSink final : public ObjectRoot<IDispatch> {
 public:
  ClientSink(std::string object, const InterfaceTable* events) : object_(std::move(object)), events_(events) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (events_ && iid == events_->iid) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return ObjectRoot<IDispatch>::QueryInterface(iid, out);
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override {
    return events_ ? NamesFromTable(*events_, names, count, dispids) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    const MethodInfo* member = events_ ? events_->Find(dispid) : nullptr;
    const std::string name = member ? platform::text::Utf16ToUtf8(member->name) : std::to_string(dispid);
    std::string line = "event " + object_ + "." + name + "=";
    const UINT count = params ? params->cArgs : 0;
    for (UINT i = count; i-- > 0;) line += ValueText(params->rgvarg[i]) + (i ? "," : "");
    if (g_stamps) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
      line = "at " + object_ + "." + name + "=" + std::to_string(ms) + "\n" + line;
    }
    Print(line);
    std::vector<std::string> rules;
    HRESULT answer = S_OK;
    {
      std::lock_guard lock(g_state);
      for (auto [it, end] = g_rules.equal_range(name); it != end; ++it) rules.push_back(it->second);
      if (auto found = g_answers.find(name); found != g_answers.end()) answer = found->second;
    }
    for (const std::string& command : rules) RunCommand(command);
    {
      std::lock_guard lock(g_output);
      ++g_unclaimed[name];
    }
    g_eventArrived.notify_all();
    return answer;
  }

 private:
  std::string object_;
  const InterfaceTable* events_;
};

struct Object {
  IDispatch* dispatch = nullptr;
  CLSID clsid{};
  ClientSink* sink = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
};

std::map<std::string, Object> g_objects;

const InterfaceTable* EventsOf(const CLSID& clsid) {
  for (const CoclassInfo& coclass : tarnwell::automation::LibraryCoclasses())
    if (coclass.clsid == clsid) return FindInterfaceTable(coclass.defaultSource);
  return nullptr;
}

ClientSink* SinkOf(const std::string& name, Object& object) {
  if (!object.sink) {
    object.sink = new ClientSink(name, EventsOf(object.clsid));
    object.sink->AddRef();
  }
  return object.sink;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t end = i;
    if (line[i] == '"') {
      end = line.find('"', i + 1);
      end = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (end < line.size() && line[end] != ' ') ++end;
    }
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

// The storage that by-reference arguments point to, for the length of a call.
struct Cells {
  std::vector<std::unique_ptr<LONG>> numbers;
  std::vector<std::unique_ptr<Variant>> variants;
};

// A literal as a VARIANT; by-reference storage in `cells`.
bool Literal(const std::string& word, const std::string& objectName, Object& object, Cells& cells, VARIANT* out) {
  VariantInit(out);
  if (word == "null") {
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
  } else if (word == "sink") {
    out->vt = VT_DISPATCH;
    out->pdispVal = SinkOf(objectName, object);
  } else if (word == "pid") {
    out->vt = VT_UI4;
    out->ulVal = static_cast<ULONG>(getpid());
  } else if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(platform::text::Utf8ToUtf16(word.substr(1, word.size() - 2)).c_str());
  } else if (!word.empty() && word[0] == '&' && word.find(':') != std::string::npos) {
    auto cell = std::make_unique<Variant>();
    if (!Literal(word.substr(1), objectName, object, cells, cell.get())) return false;
    out->vt = VT_BYREF | VT_VARIANT;
    out->pvarVal = cell.get();
    cells.variants.push_back(std::move(cell));
  } else if (word.find(':') != std::string::npos) {
    std::vector<BYTE> bytes;
    std::stringstream in(word);
    std::string part;
    while (std::getline(in, part, ':')) bytes.push_back(static_cast<BYTE>(std::stoul(part, nullptr, 16)));
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = MakeByteArray(bytes);
  } else if (!word.empty() && word[0] == '&') {
    const bool isInt = word.back() == 'i';
    cells.numbers.push_back(std::make_unique<LONG>(static_cast<LONG>(std::stol(word.substr(1), nullptr, 0))));
    out->vt = static_cast<VARTYPE>(VT_BYREF | (isInt ? VT_INT : VT_I4));
    out->plVal = cells.numbers.back().get();
  } else {
    try {
      const char suffix = word.back();
      const long long value = std::stoll(word, nullptr, 0);
      if (suffix == 's') out->vt = VT_I2, out->iVal = static_cast<SHORT>(value);
      else if (suffix == 'i') out->vt = VT_INT, out->intVal = static_cast<INT>(value);
      else if (suffix == 'u') out->vt = VT_UI4, out->ulVal = static_cast<ULONG>(value);
      else out->vt = VT_I4, out->lVal = static_cast<LONG>(value);
    } catch (...) {
      return false;
    }
  }
  return true;
}

void Create(const std::vector<std::string>& w) {
  if (w.size() < 3) return Print("error=create NAME PROGID|{CLSID}");
  const std::u16string id = platform::text::Utf8ToUtf16(w[2]);
  CLSID clsid{};
  HRESULT hr = id.front() == u'{' ? CLSIDFromString(id.c_str(), &clsid) : CLSIDFromProgID(id.c_str(), &clsid);
  IDispatch* dispatch = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (SUCCEEDED(hr)) {
    std::lock_guard lock(g_state);
    Object& object = g_objects[w[1]];
    object.dispatch = dispatch;
    object.clsid = clsid;
  }
  Print("created " + w[1] + "=" + Hex32(hr));
}

void Call(const std::vector<std::string>& w) {
  Object object;
  {
    std::lock_guard lock(g_state);
    if (w.size() < 3 || !g_objects.count(w[1])) return Print("error=call NAME MEMBER [ARG ...]");
    if (std::count(w.begin(), w.end(), "sink")) SinkOf(w[1], g_objects[w[1]]);
    object = g_objects[w[1]];
    object.dispatch->AddRef();
  }
  std::u16string member = platform::text::Utf8ToUtf16(w[2]);
  LPOLESTR names[] = {member.data()};
  DISPID dispid = 0;
  HRESULT hr = object.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid);
  Cells cells;
  std::vector<VARIANT> args(w.size() - 3);
  for (std::size_t i = 3; i < w.size() && SUCCEEDED(hr); ++i)
    if (!Literal(w[i], w[1], object, cells, &args[w.size() - 1 - i])) hr = E_INVALIDARG;
  Variant result;
  if (SUCCEEDED(hr)) {
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    hr = object.dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result.Out(), nullptr, nullptr);
  }
  std::string line = w[1] + "." + w[2] + "=" + Hex32(hr);
  if (result.vt != VT_EMPTY) line += " result=" + ValueText(result);
  for (std::size_t i = 3; i < w.size(); ++i) {
    const VARIANT& arg = args[w.size() - 1 - i];
    if (arg.vt & VT_BYREF) line += " out" + std::to_string(i - 2) + "=" + ValueText(arg);
  }
  for (VARIANT& arg : args)
    if (!(arg.vt & VT_BYREF) && arg.vt != VT_DISPATCH) VariantClear(&arg);
  object.dispatch->Release();
  Print(line);
}

// The object's connection point for its class's event interface, found once.
HRESULT PointOf(Object& object, IConnectionPoint** point) {
  if (!object.point) {
    const InterfaceTable* events = EventsOf(object.clsid);
    if (!events) return E_NOINTERFACE;
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = object.dispatch->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    hr = container->FindConnectionPoint(events->iid, &object.point);
    container->Release();
    if (FAILED(hr)) return hr;
  }
  *point = object.point;
  return S_OK;
}

void Advise(const std::vector<std::string>& w) {
  if (w.size() < 2 || !g_objects.count(w[1])) return Print("error=advise NAME [bare]");
  Object& object = g_objects[w[1]];
  const bool bare = w.size() > 2 && w[2] == "bare";
  IConnectionPoint* point = nullptr;
  HRESULT hr = PointOf(object, &point);
  ClientSink* sink = nullptr;
  if (bare) {
    sink = new ClientSink(w[1], nullptr);
    sink->AddRef();
  } else {
    std::lock_guard lock(g_state);
    sink = SinkOf(w[1], object);
  }
  DWORD cookie = 0;
  if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
  if (bare) sink->Release();
  if (SUCCEEDED(hr) && !bare) object.cookie = cookie;
  Print("advised " + w[1] + "=" + (SUCCEEDED(hr) ? std::to_string(cookie) : Hex32(hr)));
}

void Unadvise(const std::vector<std::string>& w) {
  if (w.size() < 2 || !g_objects.count(w[1])) return Print("error=unadvise NAME [COOKIE]");
  Object& object = g_objects[w[1]];
  IConnectionPoint* point = nullptr;
  HRESULT hr = PointOf(object, &point);
  if (SUCCEEDED(hr)) hr = point->Unadvise(w.size() > 2 ? static_cast<DWORD>(std::stoul(w[2])) : object.cookie);
  Print("unadvised " + w[1] + "=" + Hex32(hr));
}

void Answer(const std::vector<std::string>& w) {
  if (w.size() < 3) return Print("error=answer EVENT HRESULT");
  const auto answer = static_cast<HRESULT>(std::stoul(w[2], nullptr, 0));
  {
    std::lock_guard lock(g_state);
    g_answers[w[1]] = answer;
  }
  Print("answering " + w[1] + "=" + Hex32(answer));
}

void Release(const std::vector<std::string>& w) {
  if (w.size() < 2 || !g_objects.count(w[1])) return Print("error=release NAME");
  Object object;
  {
    std::lock_guard lock(g_state);
    object = g_objects[w[1]];
    g_objects.erase(w[1]);
  }
  if (object.point) object.point->Release();
  object.dispatch->Release();
  Print("released " + w[1]);
}

void Wait(const std::vector<std::string>& w) {
  if (w.size() < 3) return Print("error=wait EVENT MS");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(w[2]));
  std::unique_lock lock(g_output);
  const bool found = g_eventArrived.wait_until(lock, deadline, [&] { return g_unclaimed[w[1]] > 0; });
  if (found) --g_unclaimed[w[1]];
  lock.unlock();
  Print("waited " + w[1] + "=" + (found ? "ok" : "timeout"));
}

void On(const std::string& line, const std::vector<std::string>& w) {
  if (w.size() < 3) return Print("error=on EVENT COMMAND ...");
  const std::size_t command = line.find(w[2], line.find(w[1]) + w[1].size());
  std::lock_guard lock(g_state);
  g_rules.emplace(w[1], line.substr(command));
}

void RunCommand(const std::string& line) {
  const std::vector<std::string> w = Split(line);
  if (w.empty() || w[0][0] == '#') return;
  if (w[0] == "call") Call(w);
  else if (w[0] == "wait") Wait(w);
  else Print("error=only calls and waits run from a handler");
}

void Run(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> w = Split(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (w[0] == "create") Create(w);
    else if (w[0] == "on") On(line, w);
    else if (w[0] == "call") Call(w);
    else if (w[0] == "advise") Advise(w);
    else if (w[0] == "unadvise") Unadvise(w);
    else if (w[0] == "answer") Answer(w);
    else if (w[0] == "release") Release(w);
    else if (w[0] == "wait") Wait(w);
    else if (w[0] == "pid") Print("pid=" + std::to_string(getpid()));
    else if (w[0] == "stamps") {
      g_stamps = true;
      Print("stamps=on");
    } else if (w[0] == "quit") break;
    else Print("error=unknown command " + w[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  tarnwell::automation::LibraryInterfaces();  // the library's tables, as a client imports them
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Print("ready=1");
  if (argc >= 2) {
    std::ifstream file(argv[1]);
    Run(file);
  } else {
    Run(std::cin);
  }
  while (!g_objects.empty()) Release({"release", g_objects.begin()->first});
  CoUninitialize();
  // The server may still be calling a sink on a COM thread: the process ends as a Windows one
  // does, without running static destructors under that thread.
  ExitProcess(0);
}
