// Handing an interface pointer to another thread of the process through a stream. The kit's
// objects and proxies all live in the one multithreaded apartment, so the stream carries the
// pointer itself with a reference of its own; the receiving thread takes it out once.
#pragma once

#include "platform/com/stream.h"

// Asks `object` for `iid` (its failure, E_NOINTERFACE for an object without it, is returned and
// no stream made) and puts that interface into a new stream (E_OUTOFMEMORY when none can be made).
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, IStream** stream);
// Takes the interface out of a stream made above, as `iid`, and releases the stream (also on
// failure). E_INVALIDARG for a stream that holds no interface, E_POINTER for null pointers.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, LPVOID* object);
