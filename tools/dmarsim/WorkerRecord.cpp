/*
 * Turns what a boot did, and the traces and facts reported beside it, into JSON values and back,
 * so they can cross between two processes. The serializers in the nlohmann namespace cover types
 * the library has no suitable form for: optionals, byte strings, fixed-layout structs, variants
 * and addresses. The field lists after them build on those, inner structs before the ones that
 * hold them, and the plain functions at the end are the way in for callers. Byte strings are JSON
 * binary values, which survive a binary encoding such as CBOR but not a trip through JSON text.
 */
#include "tools/dmarsim/WorkerRecord.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// The standard and firmware types the records hold.
namespace nlohmann {

// An empty optional is written as null and a full one as its bare value, so an optional holding 5
// travels as 5. A T whose own JSON form is null could not be told from an empty optional.
template <typename T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json& out, const std::optional<T>& value) {
    out = value ? json(*value) : json(nullptr);
  }
  static void from_json(const json& in, std::optional<T>& value) {
    // A null that is present gives an empty optional. That differs from a missing key, for which
    // the generated readers below take the field's default instead.
    value = in.is_null() ? std::nullopt : std::optional<T>(in.template get<T>());
  }
};

// Bytes and UTF-16 text as byte strings: one value each, not one per element.
template <>
struct adl_serializer<std::vector<std::uint8_t>> {
  static void to_json(json& out, const std::vector<std::uint8_t>& bytes) {
    out = json::binary(bytes);
  }
  // get_binary throws if the value is not binary, so an array of numbers is not accepted here.
  static void from_json(const json& in, std::vector<std::uint8_t>& bytes) {
    bytes = in.get_binary();
  }
};

template <>
struct adl_serializer<std::u16string> {
  static void to_json(json& out, const std::u16string& text) {
    // Two bytes for each UTF-16 unit in the host's byte order, with no terminator: three units
    // make six bytes. Both ends must therefore share that order.
    std::vector<std::uint8_t> bytes(text.size() * sizeof(char16_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    out = json::binary(std::move(bytes));
  }
  static void from_json(const json& in, std::u16string& text) {
    const auto& bytes = in.get_binary();
    // The division drops an odd last byte: five bytes give two units, and the copy below takes
    // four bytes, never past the input.
    text.resize(bytes.size() / sizeof(char16_t));
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  }
};

// Records of fixed layout, as their bytes.
template <typename T>
struct RawBytes {
  // The copy takes the whole object, padding included, so T must be trivially copyable and laid
  // out alike on both ends. Any pointer inside T would arrive as a number from the sender's
  // address space.
  static void to_json(json& out, const T& value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    out = json::binary(std::move(bytes));
  }
  static void from_json(const json& in, T& value) {
    const auto& bytes = in.get_binary();
    // Cleared first because the input may be shorter than T: the bytes it lacks keep the value of
    // T{}. Longer input is cut at sizeof(T).
    value = T{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
  }
};
template <>
struct adl_serializer<EFI_GUID> : RawBytes<EFI_GUID> {};
template <>
struct adl_serializer<DMA_REMAP_PROTOCOL> : RawBytes<DMA_REMAP_PROTOCOL> {};

// One of several types: which one, and its value.
template <typename... Types>
struct adl_serializer<std::variant<Types...>> {
  // The index travels with the value because two alternatives can have the same JSON form. A
  // variant holding its second type becomes an object with index 1 and that type's JSON as value.
  static void to_json(json& out, const std::variant<Types...>& value) {
    std::visit([&](const auto& held) { out = {{"index", value.index()}, {"value", held}}; }, value);
  }
  static void from_json(const json& in, std::variant<Types...>& value) {
    FromIndex(in.at("index").get<std::size_t>(), in.at("value"), value,
              std::index_sequence_for<Types...>());
  }
  template <std::size_t... I>
  static void FromIndex(std::size_t index, const json& in, std::variant<Types...>& value,
                        std::index_sequence<I...>) {
    ((index == I
          ? (void)(value = in.template get<std::variant_alternative_t<I, std::variant<Types...>>>())
          : (void)0),
     ...);
  }
};

// Addresses, which the supervisor only shows.
template <>
struct adl_serializer<void*> {
  // Sent as an integer. The pointer rebuilt on the other side is a number to print and must not be
  // dereferenced there.
  static void to_json(json& out, void* address) { out = reinterpret_cast<std::uintptr_t>(address); }
  static void from_json(const json& in, void*& address) {
    address = reinterpret_cast<void*>(in.get<std::uintptr_t>());
  }
};

} // namespace nlohmann

namespace sim {

// Each field name is also its JSON key. A field added to a struct but not to its list is silently
// not sent and arrives with its default. The lists stand in the namespace of their types, where
// argument-dependent lookup finds the generated functions.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(OptionReadResult, structure, status, count)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(InsertResult, label, type, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FetchResult, attempted, status, address, table)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BootRecord::Halt, kind, reason, phase)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Access, kind, address, width, value, repeat, device)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PhaseMark, access, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Allocation, serial, address, size, pages, type)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AttributeServices::Call, service, name, size,
                                                status, number, injected, serial)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PcdCall, service, space, token, value, status,
                                                serial)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PcdDatabase::Entry, space, token, type, value,
                                                failSet, writes, failedWrites, lastFailure)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TpmOutcome::Event, pcr, type, data)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TpmOutcome, calls, events, pcr7, log, lastStatus)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EntryNotifications, created, open)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BootRecord::SerialIo, usb, writes, received)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(
    BootRecord, started, entryReturned, entryStatus, protocolAddress, protocol, iioCache,
    endOfDxeNotifications, optionReads, inserts, fetch, endOfDxe, halt, breakpoints, trace,
    deviceNames, phases, allocations, outstanding, refused, store, written, serviceCalls,
    injectedCalls, pcds, tpm2, tpm12, com1, com2, redirectPresent, redirectMessages, serialIo)

} // namespace sim

namespace dmarsim {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AttributeRead, service, name, value, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PcdRead, service, token, value, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ByteWrite, offset, before, after, writer, deciders)

// A step's trace with the outcome it derives from; its service calls, which only the
// making of the trace reads, are not sent.
void to_json(nlohmann::json& out, const StepTrace& step) {
  out = {{"number", step.number},
         {"name", step.name},
         {"ran", step.ran},
         {"status", step.status},
         {"stoppedBy", step.stoppedBy},
         {"failedReads", step.failedReads},
         {"attributeMap", step.attributeMap},
         {"reads", step.reads},
         {"writes", step.writes}};
}
void from_json(const nlohmann::json& in, StepTrace& step) {
  // The type of the fallback decides the type that is read, hence 0u, the explicit EFI_STATUS and
  // the typed empty optional and vector.
  step.number = in.value("number", 0u);
  step.name = in.value("name", "");
  step.ran = in.value("ran", false);
  step.status = in.value("status", EFI_STATUS{EFI_SUCCESS});
  step.stoppedBy = in.value("stoppedBy", std::optional<AttributeRead>());
  step.failedReads = in.value("failedReads", std::vector<AttributeRead>());
  step.attributeMap = in.value("attributeMap", false);
  in.at("reads").get_to(step.reads);
  in.at("writes").get_to(step.writes);
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PassTrace, structure, gap, cached, steps, msrs,
                                                pcds)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EntryReadTrace, gap, entry, power)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SiliconFacts::RevisionAnswer, type, revision,
                                                answer, recordRevision, recordIndex)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SiliconFacts, available, unavailable, haltedDuring,
                                                haltKind, sockets, socketCount, hbm, bootSocket,
                                                processor, iioStacks, presence, thirdAndFourth,
                                                frequency, frequencySource, handshake, revision,
                                                apart, serial, breakpoints)

nlohmann::json PhaseRecordJson(const sim::BootRecord& record) {
  // The keys must match those in the BootRecord list above, since BootRecordFrom can then read
  // this smaller object too and leave the rest, such as halt and trace, at their defaults. A key
  // spelled differently would be ignored without an error.
  return {{"started", record.started},
          {"entryReturned", record.entryReturned},
          {"entryStatus", record.entryStatus},
          {"protocolAddress", record.protocolAddress},
          {"protocol", record.protocol},
          {"iioCache", record.iioCache},
          {"endOfDxeNotifications", record.endOfDxeNotifications},
          {"optionReads", record.optionReads},
          {"inserts", record.inserts},
          {"fetch", record.fetch},
          {"endOfDxe", record.endOfDxe},
          {"breakpoints", record.breakpoints}};
}

nlohmann::json BootRecordJson(const sim::BootRecord& record) {
  return record;
}

// An empty object gives a default BootRecord; a key that is present with the wrong type throws.
sim::BootRecord BootRecordFrom(const nlohmann::json& json) {
  return json.get<sim::BootRecord>();
}

nlohmann::json EntryReadTraceJson(const EntryReadTrace& trace) {
  return trace;
}

EntryReadTrace EntryReadTraceFrom(const nlohmann::json& json) {
  return json.get<EntryReadTrace>();
}

nlohmann::json PassTraceJson(const PassTrace& trace) {
  return trace;
}

PassTrace PassTraceFrom(const nlohmann::json& json) {
  return json.get<PassTrace>();
}

nlohmann::json SiliconFactsJson(const SiliconFacts& facts) {
  return facts;
}

SiliconFacts SiliconFactsFrom(const nlohmann::json& json) {
  return json.get<SiliconFacts>();
}

} // namespace dmarsim
