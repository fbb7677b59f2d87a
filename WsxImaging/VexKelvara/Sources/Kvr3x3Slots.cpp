/*
 *  Kvr3x3Slots.cpp
 *
 *  The numbered table slots of the 3 x 3 machine (see Kvr3x3.h). Each
 *  thread has its own 32 slots, so a table one caller builds is never
 *  seen, changed or freed by another; they are freed when the thread ends
 *  or the engine closes on it.
 */
#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <array>
#include <memory>

namespace
{
thread_local std::array<std::unique_ptr<Kvr3x3Table>, kKvr3x3Slots> t_Slots;

Kvr3x3Table* slotTable(int slot)
{
    if (slot < 1 || slot > kKvr3x3Slots)
        return nullptr;
    return t_Slots[slot - 1].get();
}
} // namespace

int G3X3Init()
{
    for (auto& slot : t_Slots)
        slot.reset();
    return 1;
}

int G3X3Close()
{
    return G3X3Init();
}

int _Kvr3x3AddTable(int slot, int value, int dontCare, int transforms)
{
    if (slot < 0 || slot > kKvr3x3Slots)
        return KVR_ERR_PARAM;
    if (slot == 0)
    {
        for (int s = 1; s <= kKvr3x3Slots && slot == 0; ++s)
            if (!t_Slots[s - 1])
                slot = s;
        if (slot == 0)
            return KVR_ERR_PARAM;
    }
    std::unique_ptr<Kvr3x3Table>& table = t_Slots[slot - 1];
    const bool fresh = !table;
    if (fresh)
        table = std::make_unique<Kvr3x3Table>();
    const int added = table->add(value, dontCare, transforms);
    if (added < 0)
    {
        if (fresh)
            table.reset();
        return added;
    }
    return slot;
}

int _Kvr3x3DelTable(int slot)
{
    if (!slotTable(slot))
        return KVR_ERR_PARAM;
    t_Slots[slot - 1].reset();
    return 0;
}

int _Kvr3x3Process(int handle, int slot, int flags)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const Kvr3x3Table* table = slotTable(slot);
    if (!table)
        return KVR_ERR_PARAM;
    return _Kvr3x3ProcessPtr(IMGPTR(handle), *table, flags);
}

std::int64_t _Kvr3x3CountModif(int handle, int slot, int firstColumn, int lastColumn, int firstRow, int lastRow,
                               int mask, int flags)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const Kvr3x3Table* table = slotTable(slot);
    if (!table)
        return KVR_ERR_PARAM;
    return _Kvr3x3CountModifPtr(IMGPTR(handle), *table, firstColumn, lastColumn, firstRow, lastRow, mask, flags);
}
