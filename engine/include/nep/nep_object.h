#pragma once

#include "nep/export.h"

// Common base of every object the factory makes: NepDeleteObject destroys any
// kind through this virtual destructor.
class NEP_API NepObject {
public:
    virtual ~NepObject();
};

// Turns a factory pointer back into the interface it implements; null when the
// object is not of that interface.
template <class Interface>
Interface* NepObjectAs(void* object)
{
    if (object == nullptr) return nullptr;
    return dynamic_cast<Interface*>(static_cast<NepObject*>(object));
}
