// The platform application: plays the platform of a profile in stock UEFI firmware. It
// reads the platform description from its volume, appends the HOBs to a copy of the
// firmware's HOB list, installs the protocols an earlier driver would have published,
// loads and starts DmaRemapDxe.efi, inserts the remapping structures, puts the driver's
// DMAR in place of the firmware's, signals End of DXE and starts the table's consumer: the
// kernel, or Xen with the kernel as its dom0 (firmware/PlatformConsumer.h says which). Every
// step prints one line on COM1 with its status.
#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/Tcg2Protocol.h"
#include "Protocol/TcgService.h"
#include "firmware/PlatformAcpi.h"
#include "firmware/PlatformBreakpoint.h"
#include "firmware/PlatformConsole.h"
#include "firmware/PlatformConsumer.h"
#include "firmware/PlatformDescriptionReader.h"
#include "firmware/PlatformHobList.h"
#include "firmware/PlatformRemap.h"
#include "firmware/PlatformVolume.h"

extern "C" {
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
}

namespace {

constexpr CHAR16 mDescriptionFile[] = u"\\" PLATFORM_DESCRIPTION_FILE_NAME;
constexpr CHAR16 mDriverFile[] = u"\\DmaRemapDxe.efi";
constexpr CHAR16 mKernelFile[] = u"\\vmlinuz";
// Xen reads xen.cfg beside it: its own options, and the same kernel and initramfs as dom0.
constexpr CHAR16 mXenFile[] = u"\\xen.efi";
// Present on the volume of a control boot: the driver starts without the platform's HOBs.
constexpr CHAR16 mSkipHobsFile[] = u"\\skip-hobs";
// The kernel's load options: its initramfs from this volume, the console on COM1, and an
// immediate reboot (so the harness sees QEMU end) on a panic. The kernel's own default
// turns DMA remapping on when it finds a DMAR table.
CHAR16 mKernelOptions[] = u"initrd=\\initrd.img console=ttyS0 panic=-1";

VOID EFIAPI IgnoreEvent(EFI_EVENT Event, VOID* Context) {}

EFI_STATUS LoadFromVolume(PLATFORM_VOLUME* Volume, const CHAR16* File, EFI_HANDLE* Image) {
  EFI_DEVICE_PATH_PROTOCOL* Path = VolumeFilePath(Volume, File);
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto LoadImage = reinterpret_cast<EFI_IMAGE_LOAD>(gBS->LoadImage);
  EFI_STATUS Status = LoadImage(FALSE, gImageHandle, Path, nullptr, 0, Image);
  gBS->FreePool(Path);
  return Status;
}

EFI_STATUS StartImage(EFI_HANDLE Image) {
  auto Start = reinterpret_cast<EFI_IMAGE_START>(gBS->StartImage);
  return Start(Image, nullptr, nullptr);
}

// The interfaces other drivers publish on the described platform, on new handles.
VOID InstallPlatformProtocols(const PLATFORM_DESCRIPTION_VIEW* View) {
  for (const PLATFORM_ENTRY_HEADER* Entry = FirstPlatformEntry(View); Entry != nullptr;
       Entry = NextPlatformEntry(View, Entry)) {
    if (Entry->Kind != PLATFORM_ENTRY_PROTOCOL) {
      continue;
    }
    EFI_GUID Guid;
    CopyMem(&Guid, PlatformEntryPayload(Entry), sizeof(Guid));
    UINTN Size = PlatformEntryPayloadSize(Entry) - sizeof(Guid);
    VOID* Interface = nullptr;
    EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Interface);
    if (!EFI_ERROR(Status)) {
      CopyMem(Interface, PlatformEntryPayload(Entry) + sizeof(Guid), Size);
      EFI_HANDLE Handle = nullptr;
      Status = gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
    }
    PlatformPrint("Platform: install protocol %g (%d bytes): %r\n", &Guid,
                  static_cast<UINT32>(Size), Status);
  }
}

// Inserts the structures, fetches the table and puts it in place of the firmware's.
VOID PublishDriverTable(const PLATFORM_DESCRIPTION_VIEW* View) {
  DMA_REMAP_PROTOCOL* Protocol = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gDmaRemapProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Protocol));
  PlatformPrint("Platform: locate DMA_REMAP_PROTOCOL: %r\n", Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  PlatformPrint("Platform: DMA_REMAP_PROTOCOL options: DmaRemapEnabled %d, DmaProtectionEnabled "
                "%d, IioOption3Effective %d, X2ApicEnabled %d, IioOption5 %d, IioOption6 %d\n",
                Protocol->DmaRemapEnabled, Protocol->DmaProtectionEnabled,
                Protocol->IioOption3Effective, Protocol->X2ApicEnabled, Protocol->IioOption5,
                Protocol->IioOption6);
  UINTN Inserted = 0;
  UINTN Failed = 0;
  InsertPlatformRemaps(Protocol, View, &Inserted, &Failed);
  PlatformPrint("Platform: %d insertion(s), %d failed\n", static_cast<UINT32>(Inserted),
                static_cast<UINT32>(Failed));
  VOID* Table = nullptr;
  Status = Protocol->GetDmarTable(Protocol, &Table);
  PlatformPrint("Platform: GetDmarTable: %r\n", Status);
  if (EFI_ERROR(Status) || Table == nullptr) {
    return;
  }
  ReplaceFirmwareDmar(static_cast<const EFI_ACPI_SDT_HEADER*>(Table));
}

// Which TPM interfaces the firmware publishes: the driver measures through the TPM 2.0 one
// when it is there, else through the TPM 1.2 one.
VOID ReportTpmProtocols() {
  VOID* Interface = nullptr;
  const BOOLEAN Tcg2 = !EFI_ERROR(gBS->LocateProtocol(&gEfiTcg2ProtocolGuid, nullptr, &Interface));
  const BOOLEAN Tcg = !EFI_ERROR(gBS->LocateProtocol(&gEfiTcgProtocolGuid, nullptr, &Interface));
  const CHAR8* Found = Tcg2 && Tcg ? "EFI_TCG2_PROTOCOL, EFI_TCG_PROTOCOL"
                       : Tcg2      ? "EFI_TCG2_PROTOCOL"
                       : Tcg       ? "EFI_TCG_PROTOCOL"
                                   : "none";
  PlatformPrint("Platform: TPM protocols: %a\n", Found);
}

EFI_STATUS SignalEndOfDxe() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                                         &gEfiEndOfDxeEventGroupGuid, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
  return Status;
}

// Loads and starts an image of the volume, with these load options when not null.
EFI_STATUS StartVolumeImage(PLATFORM_VOLUME* Volume, const CHAR16* File, const CHAR8* Name,
                            CHAR16* Options, UINT32 OptionsSize) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = LoadFromVolume(Volume, File, &Handle);
  PlatformPrint("Platform: LoadImage %a: %r\n", Name, Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Options != nullptr) {
    EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
    Status =
        gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID**>(&Image));
    if (EFI_ERROR(Status)) {
      PlatformPrint("Platform: the loaded image of %a: %r\n", Name, Status);
      return Status;
    }
    Image->LoadOptions = Options;
    Image->LoadOptionsSize = OptionsSize;
  }
  PlatformPrint("Platform: starting %a\n", Name);
  Status = StartImage(Handle);
  PlatformPrint("Platform: StartImage %a: %r\n", Name, Status);
  return Status;
}

// The kernel, or Xen; the choice and what made it on one line.
EFI_STATUS StartConsumer(PLATFORM_VOLUME* Volume) {
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  const VOID* Options = nullptr;
  UINT32 OptionsSize = 0;
  if (!EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid,
                                     reinterpret_cast<VOID**>(&Self)))) {
    Options = Self->LoadOptions;
    OptionsSize = Self->LoadOptionsSize;
  }
  const PLATFORM_CONSUMER_CHOICE Choice =
      ChoosePlatformConsumer(Options, OptionsSize, VolumeFileExists(Volume, mXenFile));
  const BOOLEAN Xen = Choice.Consumer == PlatformConsumerXen;
  const CHAR8* Why = Choice.Source == PlatformConsumerFromLoadOption ? "the load option names it"
                     : Xen                                           ? "the volume holds xen.efi"
                           : "the volume holds no xen.efi";
  PlatformPrint("Platform: the table's consumer: %a (%a%a)\n", Xen ? "Xen" : "Linux", Why,
                Choice.Source == PlatformConsumerBadLoadOption
                    ? "; the load option's consumer= names neither linux nor xen"
                    : "");
  if (Xen) {
    return StartVolumeImage(Volume, mXenFile, "xen.efi", nullptr, 0);
  }
  return StartVolumeImage(Volume, mKernelFile, "vmlinuz", mKernelOptions, sizeof(mKernelOptions));
}

} // namespace

extern "C" EFI_STATUS EFIAPI PlatformAppEntry(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  PlatformPrint("\nPlatform: the platform application starts\n");
  EFI_STATUS Status = InstallBreakpointHandler();
  PlatformPrint("Platform: install the breakpoint handler: %r\n", Status);

  PLATFORM_VOLUME Volume{};
  Status = OpenPlatformVolume(ImageHandle, &Volume);
  PlatformPrint("Platform: open the volume: %r\n", Status);
  if (EFI_ERROR(Status)) {
    RemoveBreakpointHandler();
    return Status;
  }

  UINT8* Bytes = nullptr;
  UINTN Size = 0;
  Status = ReadVolumeFile(&Volume, mDescriptionFile, &Bytes, &Size);
  PlatformPrint("Platform: read " PLATFORM_DESCRIPTION_FILE_NAME ": %r\n", Status);
  PLATFORM_DESCRIPTION_VIEW View{};
  if (!EFI_ERROR(Status)) {
    Status = CheckPlatformDescription(Bytes, Size, &View);
    PlatformPrint("Platform: check " PLATFORM_DESCRIPTION_FILE_NAME ": %r (%d entries)\n", Status,
                  View.EntryCount);
  }
  const BOOLEAN Described = !EFI_ERROR(Status);

  if (!Described) {
    PlatformPrint("Platform: no platform description; the driver starts on the bare firmware\n");
  } else if (VolumeFileExists(&Volume, mSkipHobsFile)) {
    PlatformPrint("Platform: control boot: the platform's HOBs are left out\n");
  } else {
    UINTN Appended = 0;
    Status = AppendPlatformHobs(&View, &Appended);
    PlatformPrint("Platform: append %d HOB(s) to a copy of the HOB list: %r\n",
                  static_cast<UINT32>(Appended), Status);
    InstallPlatformProtocols(&View);
  }

  ReportTpmProtocols();
  EFI_HANDLE Driver = nullptr;
  Status = LoadFromVolume(&Volume, mDriverFile, &Driver);
  PlatformPrint("Platform: LoadImage DmaRemapDxe.efi: %r\n", Status);
  if (!EFI_ERROR(Status)) {
    Status = StartImage(Driver);
    PlatformPrint("Platform: StartImage DmaRemapDxe.efi: %r\n", Status);
  }
  if (Described) {
    PublishDriverTable(&View);
  }
  Status = SignalEndOfDxe();
  PlatformPrint("Platform: signal End of DXE: %r\n", Status);
  PlatformPrint("Platform: breakpoints taken: %d\n", static_cast<UINT32>(BreakpointsTaken()));
  RemoveBreakpointHandler();
  return StartConsumer(&Volume);
}
