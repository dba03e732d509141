/*
 * Turns a project's PROFIBUS input and output byte counts into a GSD file. ReadGsdCounts() takes
 * the byte counts from the project's pargen.xml and derives the module counts from them;
 * WriteGsdFile() calls it first, checks the sizes, fills in the text template and saves the
 * result. The caller owns the GsdCounts, which is input as well as output: its earlier values are
 * used when the project has no pargen.xml or an element cannot be read. The text is put together
 * with plain LF line ends, which become CR LF in the last step.
 */
#include "gsd/GsdFile.h"

#include "base/HexText.h"
#include "command/ProjectLayout.h"
#include "platform/Paths.h"
#include "project/CommSettings.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>

namespace
{

constexpr std::int32_t kModuleBytes = 64; // bytes in every module but the last
// A hand-edited pargen.xml may ask for any count. Beyond this one the file would be useless
// to a PROFIBUS master anyway, and its module list would no longer fit comfortably in memory.
constexpr std::int32_t kMaxGsdByteCount = 65535;

// The GSD file as it is written, one line of the file per line here (the file ends every
// line with CR LF). The four counts are filled in, and the lines {modules} and {slots} are
// replaced by the module definitions and the slot list, which may be empty. The banner's
// address, telephone, fax and e-mail lines are made up for the maker.
constexpr char kGsdTemplate[] = R"gsd(;
;******************** Gateway DeviceNet Slave to ProfiBus Slave *********************
;* ================================================================================ *
;*                                                                                  *
;* Vendor:   Orvalia s.r.l.                                                         *
;*           Via delle Filande 14                                                   *
;*           I-20099 Castelvario (MI)                                               *
;*           Italy                                                                  *
;*           Tel.:   +39 02 5550 1420                                               *
;*           Fax:    +39 02 5550 1421                                               *
;*           E-mail: support@orvalia.example                                        *
;*                                                                                  *
;* ================================================================================ *
;*                                                                                  *
;* Function:       DeviceNet Slave to ProfiBus Slave                                *
;*                                                                                  *
;*                                                                                  *
;* Order Number : HD52813                                                           *
;*                                                                                  *
;*                                                                                  *
;************************************************************************************


#Profibus_DP


;====================================================================================
;==== Prm-Text-Def-List =============================================================
;====================================================================================

PrmText=1
Text(0)="disable"
Text(1)="enable"
EndPrmText

PrmText  = 2
Text(0)  = "clock up"
Text(1)  = "clock down"
EndPrmText

PrmText  = 3
Text(1)  = "10"
Text(2)  = "20"
Text(3)  = "30"
Text(4)  = "40"
Text(5)  = "50"
EndPrmText


;=====================================================================================
;==== Ext-User-Prm-Data-Def-List =====================================================
;=====================================================================================

ExtUserPrmData=1 "[SlotNumber]"
Unsigned8 0 0-32
EndExtUserPrmData

ExtUserPrmData=2 "Diagnostic Alarm"
Bit(0) 0 0-1
Prm_Text_Ref=1
EndExtUserPrmData

ExtUserPrmData=3 "Process Alarm"
Bit(1) 0 0-1
Prm_Text_Ref=1
EndExtUserPrmData

ExtUserPrmData=4 "Counter mode"
Unsigned8 0 0-1
Prm_Text_Ref=2
EndExtUserPrmData

ExtUserPrmData=5 "Counter timebase (ms)"
Unsigned8 1 1-5
Prm_Text_Ref=3
EndExtUserPrmData

ExtUserPrmData=6 "Counter high-limit"
Unsigned16 65535 0-65535
EndExtUserPrmData

ExtUserPrmData=7 "Counter low-limit"
Unsigned16 0 0-65535
EndExtUserPrmData


;=====================================================================================
;==== General DP Keywords ============================================================
;=====================================================================================

GSD_Revision = 5
Vendor_Name = "Orvalia"
Model_Name = "HD52813"
Revision = "1.00"
Ident_Number = 0x9D4E
Protocol_Ident = 0
Station_Type = 0
FMS_supp = 0
Hardware_Release = "V1.00"
Software_Release = "V1.00"
Redundancy = 0
Repeater_Ctrl_Sig = 2
24V_Pins = 0


;==============================================================================
;==== Supported baudrates =====================================================
;==============================================================================

9.6_supp = 1
19.2_supp = 1
45.45_supp = 1
93.75_supp = 1
187.5_supp = 1
500_supp = 1
1.5M_supp = 1
3M_supp = 1
6M_supp = 1
12M_supp = 1

MaxTsdr_9.6=15
MaxTsdr_19.2=15
MaxTsdr_45.45=15
MaxTsdr_93.75=15
MaxTsdr_187.5=15
MaxTsdr_500=15
MaxTsdr_1.5M=20
MaxTsdr_3M=35
MaxTsdr_6M=50
MaxTsdr_12M=95


;==============================================================================
;==== Slave specific values ===================================================
;==============================================================================

OrderNumber="HD52813"
Slave_Family = 9@Orvalia@HD52813
Implementation_Type = "VPC3+"
Info_Text="Orvalia: Gateway DeviceNet Slave to PROFIBUS Slave"
Bitmap_Device = "DPV0_1N"
Bitmap_SF="DPV0_1S"

Freeze_Mode_supp=1
Sync_Mode_supp=1
Fail_Safe=1
Auto_Baud_supp=1
Set_Slave_Add_supp=0

Min_Slave_Intervall=6

Modular_Station=1
Max_Module={Max_Module}
Modul_Offset=1
Max_Input_Len={Max_Input_Len}
Max_Output_Len={Max_Output_Len}
Max_Data_Len={Max_Data_Len}
Max_Diag_Data_Len=18

WD_Base_1ms_supp = 1
Publisher_supp = 1

;==============================================================================
;==== User-Prm-Data ===========================================================
;==============================================================================

Max_User_Prm_Data_Len = 12
Ext_User_Prm_Data_Const(0)= 0x00,0x00,0x00

;==============================================================================
;==== Modulstatus =============================================================
;==============================================================================

Unit_Diag_Area = 24 - 25
Value(1)= "Slot 1: Module error"
Value(2)= "Slot 1: Wrong module"
Value(3)= "Slot 1: No module"
Unit_Diag_Area_End
Unit_Diag_Area = 26 - 27
Value(1)= "Slot 2: Module error"
Value(2)= "Slot 2: Wrong module"
Value(3)= "Slot 2: No module"
Unit_Diag_Area_End


;==============================================================================
;==== Module-Definition-List ==================================================
;==============================================================================

{modules}



SlotDefinition
{slots}
EndSlotDefinition




)gsd";

// The raw string literals hold this line end. buildGsdText() also uses it to match a placeholder
// together with the rest of its line.
constexpr char kTemplateLineEnd[] = "\n";
constexpr char kFileLineEnd[] = "\r\n";

// The module definition of one module: kind and identifier of its direction, its length
// byte (bytes - 1) and its number, which is also its slot.
constexpr char kModuleTemplate[] =
    R"gsd(Module="{kind}  (PORT{number})    " {identifier},0x{length},0x00,0x{numberHex}
{number}
EndModule
)gsd";
// Every {number} gets the same value, so slot 2 becomes: Slot(2) = "Slot 2" 2 2.
constexpr char kSlotTemplate[] = R"gsd(Slot({number}) = "Slot {number}" {number} {number}
)gsd";

// What differs between an input and an output module in kModuleTemplate. The pointers refer to
// string literals, so a Direction owns nothing.
struct Direction {
    const char *kind;
    const char *identifier;
};
// The identifier is text that goes into the file with its own "0x"; for the length and the number
// the template supplies that prefix.
constexpr Direction kInput{"DI", "0x42"};
constexpr Direction kOutput{"DO", "0x82"};

// The digits have to come without "0x", since kModuleTemplate writes it in front of them.
QByteArray hexByte(std::int32_t value)
{
    return HexText::byte(value).toLatin1();
}

std::int32_t modulesFor(std::int32_t bytes)
{
    // Division rounded up: 0 bytes need 0 modules, 64 need 1, 65 need 2 and 130 need 3. Testing
    // the remainder instead of adding 63 first cannot overflow, even for the largest count.
    return bytes / kModuleBytes + (bytes % kModuleBytes != 0 ? 1 : 0);
}

// Modules of one direction: all but the last hold 64 bytes, the last the rest. Numbers go
// on from number across both directions.
QByteArray moduleLines(const Direction &direction, std::int32_t bytes, std::int32_t modules,
                       std::int32_t &number)
{
    QByteArray lines;
    // Without bytes the direction has no module and number stays as it is, so the outputs start at
    // 1 when there are no inputs.
    if (bytes <= 0)
        return lines;
    // number is the caller's variable and goes up with m. After three input modules numbered from
    // 1 it is left at 4, the number of the first output module.
    for (std::int32_t m = 1; m <= modules; ++m, ++number) {
        // 130 bytes in 3 modules give the lengths 64, 64 and 130 - 64 * 2 = 2, and so the length
        // bytes 63, 63 and 1, written in hexadecimal. The last length lies between 1 and 64 only
        // if modules equals modulesFor(bytes).
        const std::int32_t length =
            m < modules ? kModuleBytes : bytes - kModuleBytes * (modules - 1);
        // replace() changes this copy of the template in place and returns it, which allows the
        // chain. "{number}" cannot match inside "{numberHex}" because of its closing brace, so the
        // order of the calls does not matter.
        lines += QByteArray(kModuleTemplate)
                     .replace("{kind}", direction.kind)
                     .replace("{identifier}", direction.identifier)
                     .replace("{length}", hexByte(length - 1))
                     .replace("{numberHex}", hexByte(number))
                     .replace("{number}", QByteArray::number(number));
    }
    return lines;
}

// The slots run on across both directions as the module numbers do: 3 input and 2 output modules
// give slots 1 to 5. A count of 0 gives no line.
QByteArray slotLines(std::int32_t slotCount)
{
    QByteArray lines;
    for (std::int32_t s = 1; s <= slotCount; ++s)
        lines += QByteArray(kSlotTemplate).replace("{number}", QByteArray::number(s));
    return lines;
}

// Expects counts that belong together, with the module counts derived from byte counts that are
// not negative, and checks none of this itself. WriteGsdFile() tests the upper limit before it
// calls.
QByteArray buildGsdText(const GsdCounts &counts)
{
    std::int32_t number = 1;
    // Both calls share number, so their order decides the numbering: inputs from 1, outputs after
    // the last input.
    QByteArray modules = moduleLines(kInput, counts.GsdInBytes, counts.GsdInModules, number);
    modules += moduleLines(kOutput, counts.GsdOutBytes, counts.GsdOutModules, number);
    // Widened to 64 bits before the addition, so that neither this sum nor the next can overflow,
    // whatever counts the caller holds.
    const std::int64_t moduleCount =
        std::int64_t{counts.GsdInModules} + std::int64_t{counts.GsdOutModules};
    const std::int64_t dataLength =
        std::int64_t{counts.GsdInBytes} + std::int64_t{counts.GsdOutBytes};

    QByteArray text(kGsdTemplate);
    // {modules} and {slots} are replaced together with their line end, because the inserted lines
    // bring their own. Replacing the name alone would leave an extra empty line behind them. The
    // braces keep keywords of the same name, such as Max_Module, out of the match.
    text.replace("{Max_Module}", QByteArray::number(moduleCount))
        .replace("{Max_Input_Len}", QByteArray::number(counts.GsdInBytes))
        .replace("{Max_Output_Len}", QByteArray::number(counts.GsdOutBytes))
        .replace("{Max_Data_Len}", QByteArray::number(dataLength))
        .replace(QByteArray("{modules}") + kTemplateLineEnd, modules)
        .replace(QByteArray("{slots}") + kTemplateLineEnd,
                 slotLines(static_cast<std::int32_t>(moduleCount)));
    // This has to come last, once the modules and slots are in place: until here lines end with LF
    // alone, so each end becomes exactly one CR LF. Converting earlier would also stop the two
    // placeholder lines from matching.
    return text.replace(kTemplateLineEnd, kFileLineEnd);
}

} // namespace

// A project without a pargen.xml is no failure: the result is true and counts stays untouched,
// module counts included. False means that the file is there but could not be loaded; counts is
// unchanged then too.
bool ReadGsdCounts(GsdCounts &counts, const QString &projectDir, QString *error)
{
    const QString pargenPath = joinPath(projectDir, ProjectLayout::kPargenFileName);
    if (!pargenExists(pargenPath))
        return true; // the counts of the last read stay

    PargenDocument document;
    if (!document.load(pargenPath, error))
        return false;
    // A missing element or a text that is not an integer keeps the earlier value, silently.
    // A negative count (only a hand-edited file can hold one) means no bytes.
    std::int32_t value = 0;
    // value is used only after a successful read, and the two elements are independent: if one
    // cannot be read, its direction keeps the earlier count while the other still takes its new
    // one.
    if (document.value("PROFI_NB_IN", &value, nullptr))
        counts.GsdInBytes = std::max(value, 0);
    if (document.value("PROFI_NB_OUT", &value, nullptr))
        counts.GsdOutBytes = std::max(value, 0);
    // Derived again after every load, also for a byte count kept from before, so that the module
    // counts fit the byte counts. A PROFI_NB_IN of 100 gives 2 modules, of 64 and 36 bytes.
    counts.GsdInModules = modulesFor(counts.GsdInBytes);
    counts.GsdOutModules = modulesFor(counts.GsdOutBytes);
    return true;
}

// Returns false at the first step that fails. By the time the size check or the save fails, counts
// already holds the values just read, so the caller can be left with new counts and no new file.
bool WriteGsdFile(GsdCounts &counts, const QString &projectDir, const QString &fileName,
                  QString *error)
{
    if (!ReadGsdCounts(counts, projectDir, error))
        return false;
    // Both directions are checked before any text is built, because the module list grows with the
    // counts. The limit itself still passes: 65535 bytes make 1024 modules in one direction.
    for (const std::int32_t bytes : {counts.GsdInBytes, counts.GsdOutBytes}) {
        if (bytes > kMaxGsdByteCount) {
            if (error)
                *error = QStringLiteral("Error!! A PROFIBUS byte count of %1 is more than %2; "
                                        "no GSD file was written.")
                             .arg(bytes)
                             .arg(kMaxGsdByteCount);
            return false;
        }
    }
    const QByteArray text = buildGsdText(counts);

    // Needed for the message only; the save gets fileName as it was given. The absolute path shows
    // the user which folder a relative name led to.
    const QString fullPath = nativePath(QFileInfo(fileName).absoluteFilePath());
    QString reason;
    // The cause goes into its own text first, so that the message can name both the path and the
    // cause.
    if (!saveWholeFile(fileName, text, &reason)) {
        if (error)
            *error = cannotCreateFileMessage(fullPath, reason);
        return false;
    }
    return true;
}
