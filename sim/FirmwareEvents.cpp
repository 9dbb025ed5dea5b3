#include "sim/Firmware.h"

#include <algorithm>

#include <dlfcn.h>

#include "sim/DriverMemory.h"

namespace sim {

namespace {

// The platform's own member of an event group it signals.
VOID EFIAPI PlatformGroupNotify(EFI_EVENT, VOID*) {}

// A notification function in no loaded object halts the boot before it is called: called,
// it would fault in the caller under a sanitizer that checks the callee's prologue.
bool Callable(EFI_EVENT_NOTIFY function) {
  const auto* address = reinterpret_cast<const void*>(function);
  Dl_info object;
  return dladdr(address, &object) != 0 ||
         DriverMemory::Current().Code(address, "an event's notification function");
}

} // namespace

// Events and task priorities.

EFI_STATUS Firmware::CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                 const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT32 kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if ((type & ~kKnown) != 0 || ((type & EVT_NOTIFY_SIGNAL) != 0 && (type & EVT_NOTIFY_WAIT) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0 &&
      (function == nullptr || tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<EventRecord>();
  record->type = type;
  record->tpl = tpl;
  record->function = function;
  record->context = context;
  if (group != nullptr) {
    record->group = *group;
    groupsCreated_.push_back(*group);
  }
  *event = record.get();
  events_.push_back(std::move(record));
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::SignalEvent(EFI_EVENT event) {
  auto it = std::find_if(events_.begin(), events_.end(),
                         [&](const auto& record) { return record.get() == event; });
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling a member of a group signals the whole group.
  for (auto& record : events_) {
    bool member =
        record.get() == event || ((*it)->group && record->group && *record->group == *(*it)->group);
    // CreateEvent guarantees a function for this type, so a queued record can be called without a
    // null test.
    if (member && (record->type & EVT_NOTIFY_SIGNAL) != 0) {
      record->queued = true;
    }
  }
  DispatchNotifications();
  return EFI_SUCCESS;
}

void Firmware::DispatchNotifications() {
  // Highest priority first; each runs at its own TPL, and only above the current one.
  for (;;) {
    EventRecord* next = nullptr;
    for (auto& record : events_) {
      if (record->queued && record->tpl > tpl_ && (next == nullptr || record->tpl > next->tpl)) {
        next = record.get();
      }
    }
    if (next == nullptr) {
      return;
    }
    next->queued = false;
    if (!Callable(next->function)) {
      return; // the boot halted
    }
    EFI_TPL saved = tpl_;
    tpl_ = next->tpl;
    next->function(next, const_cast<VOID*>(next->context));
    tpl_ = saved;
  }
}

EFI_STATUS Firmware::CloseEvent(EFI_EVENT event) {
  auto before = events_.size();
  events_.remove_if([&](const auto& record) { return record.get() == event; });
  return events_.size() == before ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

void Firmware::SignalGroup(const EFI_GUID& group) {
  EFI_EVENT event = nullptr;
  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PlatformGroupNotify, nullptr, &group, &event);
  SignalEvent(event);
  // If the current priority held the temporary event back, closing it drops its notification; the
  // other members stay queued.
  CloseEvent(event);
}

std::size_t Firmware::EventsInGroup(const EFI_GUID& group) const {
  return std::count_if(events_.begin(), events_.end(), [&](const auto& record) {
    return record->group && *record->group == group;
  });
}

std::size_t Firmware::EventsCreatedInGroup(const EFI_GUID& group) const {
  return std::count_if(groupsCreated_.begin(), groupsCreated_.end(),
                       [&](const EFI_GUID& created) { return created == group; });
}

EFI_TPL Firmware::RaiseTpl(EFI_TPL tpl) {
  EFI_TPL old = tpl_;
  if (tpl > tpl_) {
    tpl_ = tpl;
  }
  return old;
}

void Firmware::RestoreTpl(EFI_TPL tpl) {
  tpl_ = tpl;
  DispatchNotifications();
}

} // namespace sim
