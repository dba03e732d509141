/*
 * Turns the PROFIBUS input and output byte counts of a project into the text of a GSD file, the
 * description a PROFIBUS master's configuration uses for a slave. WriteGsdFile refreshes the
 * counts with ReadGsdCounts, checks them against a limit, has the text built in memory and saves
 * it whole. buildGsdText passes one GsdText through the append functions, whose call order is the
 * order of the file. Apart from four totals, the module list and the slot list, the text is fixed.
 * The caller's counts stay updated even when the write is refused afterwards.
 */
#include "GsdFile.h"

#include "CommSettings.h"
#include "Paths.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>

namespace
{

constexpr std::int32_t kModuleBytes = 64; // bytes in every module but the last
// A hand-edited pargen.xml may ask for any count. Beyond this one the file would be useless
// to a PROFIBUS master anyway, and its module list would no longer fit comfortably in memory.
constexpr std::int32_t kMaxGsdByteCount = 65535;
constexpr int kHexWidth = 2;
constexpr int kHexBase = 16;
constexpr int kFramedTextWidth = 82; // between ";*" and the closing "*"
constexpr int kEmptyLinesBeforeSlots = 3;
constexpr int kEmptyLinesAtEnd = 4;
// Fixed line end on every platform; saveWholeFile opens without text translation, so these bytes
// reach the file unchanged.
constexpr char kLineEnd[] = "\r\n";

// The maker's address, telephone, fax and e-mail in the banner, indented under the name on
// the Vendor line.
constexpr char kVendorAddress1[] = "           Via delle Filande 14";
constexpr char kVendorAddress2[] = "           I-20099 Castelvario (MI)";
constexpr char kVendorAddress3[] = "           Italy";
constexpr char kVendorPhone[] = "           Tel.:   +39 02 5550 1420";
constexpr char kVendorFax[] = "           Fax:    +39 02 5550 1421";
constexpr char kVendorMail[] = "           E-mail: support@orvalia.example";

// Collects the file in memory. Text is only ever appended, so a section's place is set by when it
// is written, and every line, empty ones included, ends with kLineEnd.
class GsdText
{
public:
    void line(const QByteArray &text)
    {
        m_bytes += text;
        m_bytes += kLineEnd;
    }
    void empty(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_bytes += kLineEnd;
    }
    // ";*", the text padded with blanks to 82 characters, "*".
    void framed(const char *text = "")
    {
        // The last argument of leftJustified cuts longer text to the width, so the closing star
        // stays in its column: a framed line is 1 + 1 + 82 + 1 = 85 characters.
        line(";*" + QByteArray(text).leftJustified(kFramedTextWidth, ' ', true) + '*');
    }
    // ";" and count times the given character.
    void rule(char c, int count) { line(";" + QByteArray(count, c)); }
    void computed(const char *key, std::int64_t value) { line(key + QByteArray::number(value)); }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// 63 gives 3F and 5 gives 05. The 0x is added by the caller, after toUpper, so its x stays lower
// case.
QByteArray hexByte(std::int32_t value)
{
    return QByteArray::number(value, kHexBase).toUpper().rightJustified(kHexWidth, '0');
}

// Rounds up: 0 gives 0, 64 gives 1, 65 gives 2. ReadGsdCounts calls this before the limit is
// checked, and rounding up by adding 63 first could overflow for a count near the 32-bit maximum.
std::int32_t modulesFor(std::int32_t bytes)
{
    return bytes / kModuleBytes + (bytes % kModuleBytes != 0 ? 1 : 0);
}

// Modules of one direction: all but the last hold 64 bytes, the last the rest.
void appendModules(GsdText &gsd, const char *kind, const char *identifier, std::int32_t bytes,
                   std::int32_t modules, std::int32_t &number)
{
    // A direction without bytes writes nothing and leaves number alone, so the outputs start at 1
    // when there are no inputs.
    if (bytes <= 0)
        return;
    // m counts within this direction, while number runs on through the caller's variable, so input
    // and output modules never share a number.
    for (std::int32_t m = 1; m <= modules; ++m, ++number) {
        // With 100 bytes in 2 modules, the first gets 64 and the last 100 - 64 * 1 = 36.
        const std::int32_t length =
            m < modules ? kModuleBytes : bytes - kModuleBytes * (modules - 1);
        // The length goes out minus one: 64 bytes become 0x3F and 36 become 0x23. Module 1 of 100
        // input bytes reads Module="DI  (PORT1)    " 0x42,0x3F,0x00,0x01.
        gsd.line("Module=\"" + QByteArray(kind) + "  (PORT" + QByteArray::number(number) +
                 ")    \" " + identifier + ",0x" + hexByte(length - 1) + ",0x00,0x" +
                 hexByte(number));
        gsd.line(QByteArray::number(number));
        gsd.line("EndModule");
    }
}

void appendBanner(GsdText &gsd)
{
    const QByteArray equals80 = " " + QByteArray(80, '=');
    gsd.line(";");
    gsd.line(
        ";******************** Gateway DeviceNet Slave to ProfiBus Slave *********************");
    gsd.framed(equals80.constData());
    gsd.framed();
    gsd.framed(" Vendor:   Orvalia s.r.l.");
    gsd.framed(kVendorAddress1);
    gsd.framed(kVendorAddress2);
    gsd.framed(kVendorAddress3);
    gsd.framed(kVendorPhone);
    gsd.framed(kVendorFax);
    gsd.framed(kVendorMail);
    gsd.framed();
    gsd.framed(equals80.constData());
    gsd.framed();
    gsd.framed(" Function:       DeviceNet Slave to ProfiBus Slave");
    gsd.framed();
    gsd.framed();
    gsd.framed(" Order Number : HD52813");
    gsd.framed();
    gsd.framed();
    // 84 stars after the semicolon match the 85 characters of a framed line.
    gsd.rule('*', 84);
    gsd.empty(2);
}

// A leading semicolon makes a line a GSD comment, so the keywords begin with #Profibus_DP. The
// PrmText tables come before the ExtUserPrmData blocks because those refer to them by number
// through Prm_Text_Ref.
void appendParameterTexts(GsdText &gsd)
{
    gsd.line("#Profibus_DP");
    gsd.empty(2);
    gsd.rule('=', 84);
    gsd.line(
        ";==== Prm-Text-Def-List =============================================================");
    gsd.rule('=', 84);
    gsd.empty();
    gsd.line("PrmText=1");
    gsd.line("Text(0)=\"disable\"");
    gsd.line("Text(1)=\"enable\"");
    gsd.line("EndPrmText");
    gsd.empty();
    gsd.line("PrmText  = 2");
    gsd.line("Text(0)  = \"clock up\"");
    gsd.line("Text(1)  = \"clock down\"");
    gsd.line("EndPrmText");
    gsd.empty();
    // Its entries 1 to 5 are the values that ExtUserPrmData 5 allows; that block's default of 1
    // shows as 10.
    gsd.line("PrmText  = 3");
    gsd.line("Text(1)  = \"10\"");
    gsd.line("Text(2)  = \"20\"");
    gsd.line("Text(3)  = \"30\"");
    gsd.line("Text(4)  = \"40\"");
    gsd.line("Text(5)  = \"50\"");
    gsd.line("EndPrmText");
    gsd.empty(2);
    gsd.rule('=', 85);
    gsd.line(
        ";==== Ext-User-Prm-Data-Def-List =====================================================");
    gsd.rule('=', 85);
    gsd.empty();
    gsd.line("ExtUserPrmData=1 \"[SlotNumber]\"");
    gsd.line("Unsigned8 0 0-32");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=2 \"Diagnostic Alarm\"");
    // Type, default, then allowed range: bit 0, off by default. The next block takes bit 1 and
    // shares PrmText 1.
    gsd.line("Bit(0) 0 0-1");
    gsd.line("Prm_Text_Ref=1");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=3 \"Process Alarm\"");
    gsd.line("Bit(1) 0 0-1");
    gsd.line("Prm_Text_Ref=1");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=4 \"Counter mode\"");
    gsd.line("Unsigned8 0 0-1");
    gsd.line("Prm_Text_Ref=2");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=5 \"Counter timebase (ms)\"");
    gsd.line("Unsigned8 1 1-5");
    gsd.line("Prm_Text_Ref=3");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=6 \"Counter high-limit\"");
    gsd.line("Unsigned16 65535 0-65535");
    gsd.line("EndExtUserPrmData");
    gsd.empty();
    gsd.line("ExtUserPrmData=7 \"Counter low-limit\"");
    gsd.line("Unsigned16 0 0-65535");
    gsd.line("EndExtUserPrmData");
    gsd.empty(2);
}

void appendKeywords(GsdText &gsd, const GsdCounts &counts)
{
    gsd.rule('=', 85);
    gsd.line(
        ";==== General DP Keywords ============================================================");
    gsd.rule('=', 85);
    gsd.empty();
    gsd.line("GSD_Revision = 5");
    gsd.line("Vendor_Name = \"Orvalia\"");
    gsd.line("Model_Name = \"HD52813\"");
    gsd.line("Revision = \"1.00\"");
    gsd.line("Ident_Number = 0x9D4E");
    gsd.line("Protocol_Ident = 0");
    gsd.line("Station_Type = 0");
    gsd.line("FMS_supp = 0");
    gsd.line("Hardware_Release = \"V1.00\"");
    gsd.line("Software_Release = \"V1.00\"");
    gsd.line("Redundancy = 0");
    gsd.line("Repeater_Ctrl_Sig = 2");
    gsd.line("24V_Pins = 0");
    gsd.empty(2);
    gsd.rule('=', 78);
    gsd.line(";==== Supported baudrates =====================================================");
    gsd.rule('=', 78);
    gsd.empty();
    gsd.line("9.6_supp = 1");
    gsd.line("19.2_supp = 1");
    gsd.line("45.45_supp = 1");
    gsd.line("93.75_supp = 1");
    gsd.line("187.5_supp = 1");
    gsd.line("500_supp = 1");
    gsd.line("1.5M_supp = 1");
    gsd.line("3M_supp = 1");
    gsd.line("6M_supp = 1");
    gsd.line("12M_supp = 1");
    gsd.empty();
    gsd.line("MaxTsdr_9.6=15");
    gsd.line("MaxTsdr_19.2=15");
    gsd.line("MaxTsdr_45.45=15");
    gsd.line("MaxTsdr_93.75=15");
    gsd.line("MaxTsdr_187.5=15");
    gsd.line("MaxTsdr_500=15");
    gsd.line("MaxTsdr_1.5M=20");
    gsd.line("MaxTsdr_3M=35");
    gsd.line("MaxTsdr_6M=50");
    gsd.line("MaxTsdr_12M=95");
    gsd.empty(2);
    gsd.rule('=', 78);
    gsd.line(";==== Slave specific values ===================================================");
    gsd.rule('=', 78);
    gsd.empty();
    gsd.line("OrderNumber=\"HD52813\"");
    gsd.line("Slave_Family = 9@Orvalia@HD52813");
    gsd.line("Implementation_Type = \"VPC3+\"");
    gsd.line("Info_Text=\"Orvalia: Gateway DeviceNet Slave to PROFIBUS Slave\"");
    gsd.line("Bitmap_Device = \"DPV0_1N\"");
    gsd.line("Bitmap_SF=\"DPV0_1S\"");
    gsd.empty();
    gsd.line("Freeze_Mode_supp=1");
    gsd.line("Sync_Mode_supp=1");
    gsd.line("Fail_Safe=1");
    gsd.line("Auto_Baud_supp=1");
    gsd.line("Set_Slave_Add_supp=0");
    gsd.empty();
    gsd.line("Min_Slave_Intervall=6");
    gsd.empty();
    gsd.line("Modular_Station=1");
    // Both sums are widened before the addition so that it cannot overflow in 32 bits. With 100
    // input and 20 output bytes the four computed lines give 2 + 1 = 3 modules, then 100, 20 and
    // 120.
    gsd.computed("Max_Module=",
                 std::int64_t{counts.GsdInModules} + std::int64_t{counts.GsdOutModules});
    gsd.line("Modul_Offset=1");
    gsd.computed("Max_Input_Len=", counts.GsdInBytes);
    gsd.computed("Max_Output_Len=", counts.GsdOutBytes);
    gsd.computed("Max_Data_Len=",
                 std::int64_t{counts.GsdInBytes} + std::int64_t{counts.GsdOutBytes});
    gsd.line("Max_Diag_Data_Len=18");
    gsd.empty();
    gsd.line("WD_Base_1ms_supp = 1");
    gsd.line("Publisher_supp = 1");
    gsd.empty();
}

void appendDiagnostics(GsdText &gsd)
{
    gsd.rule('=', 78);
    gsd.line(";==== User-Prm-Data ===========================================================");
    gsd.rule('=', 78);
    gsd.empty();
    gsd.line("Max_User_Prm_Data_Len = 12");
    gsd.line("Ext_User_Prm_Data_Const(0)= 0x00,0x00,0x00");
    gsd.empty();
    gsd.rule('=', 78);
    gsd.line(";==== Modulstatus =============================================================");
    gsd.rule('=', 78);
    gsd.empty();
    // Two diagnosis bits for slot 1, read as a number from 0 to 3; 0 has no text. Bits 26 and 27
    // do the same for slot 2.
    gsd.line("Unit_Diag_Area = 24 - 25");
    gsd.line("Value(1)= \"Slot 1: Module error\"");
    gsd.line("Value(2)= \"Slot 1: Wrong module\"");
    gsd.line("Value(3)= \"Slot 1: No module\"");
    gsd.line("Unit_Diag_Area_End");
    gsd.line("Unit_Diag_Area = 26 - 27");
    gsd.line("Value(1)= \"Slot 2: Module error\"");
    gsd.line("Value(2)= \"Slot 2: Wrong module\"");
    gsd.line("Value(3)= \"Slot 2: No module\"");
    gsd.line("Unit_Diag_Area_End");
    gsd.empty(2);
    gsd.rule('=', 78);
    gsd.line(";==== Module-Definition-List ==================================================");
    gsd.rule('=', 78);
    gsd.empty();
}

QByteArray buildGsdText(const GsdCounts &counts)
{
    GsdText gsd;
    appendBanner(gsd);
    appendParameterTexts(gsd);
    appendKeywords(gsd, counts);
    appendDiagnostics(gsd);

    // Shared by both calls below: 100 input and 20 output bytes give modules 1 and 2 as DI and 3
    // as DO.
    std::int32_t number = 1;
    appendModules(gsd, "DI", "0x42", counts.GsdInBytes, counts.GsdInModules, number);
    appendModules(gsd, "DO", "0x82", counts.GsdOutBytes, counts.GsdOutModules, number);
    gsd.empty(kEmptyLinesBeforeSlots);
    gsd.line("SlotDefinition");
    const std::int32_t slotCount = counts.GsdInModules + counts.GsdOutModules;
    // Each slot gets one module, the one with its own number, as both default and only choice:
    // slot 2 reads Slot(2) = "Slot 2" 2 2.
    for (std::int32_t s = 1; s <= slotCount; ++s) {
        const QByteArray n = QByteArray::number(s);
        gsd.line("Slot(" + n + ") = \"Slot " + n + "\" " + n + ' ' + n);
    }
    gsd.line("EndSlotDefinition");
    gsd.empty(kEmptyLinesAtEnd);
    return gsd.bytes();
}

} // namespace

// Returns false only for a file that exists but cannot be loaded, and the counts are then
// untouched.
bool ReadGsdCounts(GsdCounts &counts, const QString &projectDir, QString *error)
{
    const QString pargenPath = joinPath(projectDir, QLatin1String(kPargenFileName));
    if (!pargenExists(pargenPath))
        return true; // the counts of the last read stay

    PargenDocument document;
    if (!document.load(pargenPath, error))
        return false;
    // A missing element or a text that is not an integer keeps the earlier value, silently.
    // A negative count (only a hand-edited file can hold one) means no bytes.
    std::int32_t value = 0;
    if (document.value("PROFI_NB_IN", &value, nullptr))
        counts.GsdInBytes = std::max(value, 0);
    if (document.value("PROFI_NB_OUT", &value, nullptr))
        counts.GsdOutBytes = std::max(value, 0);
    // Recomputed even when an element was missing, so the module counts fit the byte counts just
    // kept or read.
    counts.GsdInModules = modulesFor(counts.GsdInBytes);
    counts.GsdOutModules = modulesFor(counts.GsdOutBytes);
    return true;
}

bool WriteGsdFile(GsdCounts &counts, const QString &projectDir, const QString &fileName,
                  QString *error)
{
    if (!ReadGsdCounts(counts, projectDir, error))
        return false;
    // Each direction is checked alone; exactly 65535 passes. This comes before the text is built,
    // because the module list grows with the count.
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

    // Only for the message: a relative name is shown in full, while the save uses fileName as
    // given.
    const QString fullPath = nativePath(QFileInfo(fileName).absoluteFilePath());
    QString reason;
    if (!saveWholeFile(fileName, text, &reason)) {
        if (error)
            *error = cannotCreateFileMessage(fullPath, reason);
        return false;
    }
    return true;
}
