/*
 * Unpacks a compact table of key labels into layout records and hands them out by id. The first
 * call to layouts parses each table row through parseRows and parseAlternates, and the
 * KeyboardLayoutSpec constructor then derives the shift map from the base and shifted rows. Later
 * calls share the finished hash. layout copies one entry out of it and falls back to
 * "latin-qwerty" for an unknown id, a fallback that the language overload and isLatinLayout
 * inherit.
 */
#include "Wyvra/keyboard/KeyboardLayout.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace wyvra {

// Keeps the parts it is given and derives only shiftMap, which leads from a base label to the
// label at the same row and position in shiftRows. In "latin-tr" the eighth key of the first row
// maps ı to I, and the last key of the second maps i to İ, which plain upper-casing without a
// locale would not give. A row or key with no partner gets no entry.
KeyboardLayoutSpec::KeyboardLayoutSpec(QString id, KeyboardScript script, bool isLatin, bool shiftIsPage, qint64 columns,
                                       Rows baseRows, Rows shiftRows, QHash<QString, QStringList> alternates)
    : id(std::move(id))
    , script(script)
    , isLatin(isLatin)
    , shiftIsPage(shiftIsPage)
    , columns(columns)
    , baseRows(std::move(baseRows))
    , shiftRows(std::move(shiftRows))
    , alternates(std::move(alternates))
{
    // Rows and keys are paired as far as both go; a label seen again later wins.
    for (qsizetype row = 0; row < std::min(this->baseRows.size(), this->shiftRows.size()); ++row) {
        // this-> is needed: the plain names mean the constructor's parameters, which the
        // initialiser list has already moved from, so reading them could find no rows and leave
        // shiftMap empty.
        const QStringList& base = this->baseRows[row];
        const QStringList& shifted = this->shiftRows[row];
        for (qsizetype key = 0; key < std::min(base.size(), shifted.size()); ++key)
            shiftMap.insert(base[key], shifted[key]);
    }
}

namespace KeyboardLanguageRegistry {

namespace {

using S = KeyboardScript;

// A layout as compact text: rows one a line, labels separated by single spaces (no label holds a
// space); alternates one key a line, the key first.
struct LayoutText {
    // Key of the hash that layouts builds, matched against a language's layoutID. It must be
    // unique, since a later row with the same id replaces the earlier one.
    QStringView id;
    // Tells the writing system of the labels, not the language: the Assamese row uses bengali, and
    // the Persian and Urdu rows use arabic. isLatin does not follow from it, as "latin-qwertz-de"
    // is latin and still gets isLatin false.
    KeyboardScript script;
    // False in the Latin, Cyrillic and Greek rows and true in the others, where the shifted rows
    // are a page of their own: Devanagari ौ gives औ, while Hebrew repeats its base rows. The shift
    // map is built the same way for both values.
    bool shiftIsPage;
    // Written by hand, neither computed from the rows nor checked against them. Greek has nine
    // columns and nine labels in its longest row, but Hebrew has eleven columns and at most ten
    // labels. Adding a label does not change it.
    int columns;
    // Position ties this text to shiftRows. A label of several characters, such as oʻ in
    // "latin-uz", is still one key, because only the spaces separate keys. A label inserted here
    // without one at the same place there shifts the pairs that follow in that row.
    QStringView baseRows;
    // A key whose label does not change has to repeat it here to hold its place. In "hangul-2set"
    // ㅂ shifts to ㅃ, but ㅛ is written again as ㅛ; leaving it out would pair ㅛ with ㅕ and misplace
    // the rest of the row.
    QStringView shiftRows;
    // A shifted label needs a line of its own, because nothing is derived from the line of its
    // base label. The two lists can differ in length: in "latin-qwertz-de" s offers ß, ś and š,
    // but S only Ś and Š. An alternate can be a whole cluster, as क्ष under क.
    QStringView alternates;
};

// The Latin, Cyrillic and Greek layouts shift to capitals ("latin-tr" and "latin-qwerty-az" shift
// i to İ) and pair each key's alternates with their capitals under the shifted key. The InScript
// layouts share the Devanagari arrangement, each character at its place in its own script's block
// unless the script lacks it or has a letter of its own there.
const LayoutText layoutTable[] = {
    {u"latin-qwerty", S::latin, false, 10,
     u"",
     u"",
     u""},
    {u"latin-qwertz-de", S::latin, false, 11,
     u"q w e r t z u i o p ü\na s d f g h j k l ö ä\ny x c v b n m",
     u"Q W E R T Z U I O P Ü\nA S D F G H J K L Ö Ä\nY X C V B N M",
     u"s ß ś š\nS Ś Š\na à á â æ\nA À Á Â Æ\ne è é ê ë\nE È É Ê Ë\no ò ó ô ø\nO Ò Ó Ô Ø\nu ù ú û\nU Ù Ú Û\nc ç č\nC Ç Č\nn ñ\nN Ñ\nz ž\nZ Ž"},
    {u"latin-nordic-sv", S::latin, false, 11,
     u"q w e r t y u i o p å\na s d f g h j k l ö ä\nz x c v b n m",
     u"Q W E R T Y U I O P Å\nA S D F G H J K L Ö Ä\nZ X C V B N M",
     u"a à á æ\nA À Á Æ\ne é è ë\nE É È Ë\no ø ó\nO Ø Ó\nu ü\nU Ü\nn ñ\nN Ñ\ns š\nS Š\nz ž\nZ Ž"},
    {u"latin-nordic-da", S::latin, false, 11,
     u"q w e r t y u i o p å\na s d f g h j k l æ ø\nz x c v b n m",
     u"Q W E R T Y U I O P Å\nA S D F G H J K L Æ Ø\nZ X C V B N M",
     u"a ä á à\nA Ä Á À\ne é è\nE É È\no ö ó\nO Ö Ó\nu ü\nU Ü"},
    {u"latin-nordic-nb", S::latin, false, 11,
     u"q w e r t y u i o p å\na s d f g h j k l ø æ\nz x c v b n m",
     u"Q W E R T Y U I O P Å\nA S D F G H J K L Ø Æ\nZ X C V B N M",
     u"a ä á à\nA Ä Á À\ne é è ê\nE É È Ê\no ö ó ô\nO Ö Ó Ô\nu ü\nU Ü"},
    {u"latin-nordic-fi", S::latin, false, 11,
     u"q w e r t y u i o p å\na s d f g h j k l ö ä\nz x c v b n m",
     u"Q W E R T Y U I O P Å\nA S D F G H J K L Ö Ä\nZ X C V B N M",
     u"s š\nS Š\nz ž\nZ Ž\na æ\nA Æ\no ø\nO Ø\nu ü\nU Ü"},
    {u"latin-nordic-et", S::latin, false, 11,
     u"q w e r t y u i o p ü\na s d f g h j k l ö ä\nz x c v b n m",
     u"Q W E R T Y U I O P Ü\nA S D F G H J K L Ö Ä\nZ X C V B N M",
     u"o õ\nO Õ\ns š\nS Š\nz ž\nZ Ž"},
    {u"latin-uz", S::latin, false, 11,
     u"q w e r t y u i o p ʻ\na s d f g h j k l oʻ gʻ\nz x c v b n m",
     u"Q W E R T Y U I O P ʻ\nA S D F G H J K L Oʻ Gʻ\nZ X C V B N M",
     u"o ó\nO Ó\ng ğ\nG Ğ\ns ş\nS Ş\nc ç\nC Ç"},
    {u"latin-azerty-fr", S::latin, false, 10,
     u"a z e r t y u i o p\nq s d f g h j k l m\nw x c v b n",
     u"A Z E R T Y U I O P\nQ S D F G H J K L M\nW X C V B N",
     u"a à á â ä æ ã å ā\nA À Á Â Ä Æ Ã Å Ā\ne è é ê ë ē ė ę\nE È É Ê Ë Ē Ė Ę\ni î ï í ī į ì\nI Î Ï Í Ī Į Ì\no ô ö ò ó œ ø ō õ\nO Ô Ö Ò Ó Œ Ø Ō Õ\nu û ü ù ú ū\nU Û Ü Ù Ú Ū\nc ç ć č\nC Ç Ć Č\ny ÿ\nY Ÿ"},
    {u"latin-es", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l ñ\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L Ñ\nZ X C V B N M",
     u"a á à\nA Á À\ne é è\nE É È\ni í ï\nI Í Ï\no ó ò\nO Ó Ò\nu ú ü\nU Ú Ü\nc ç\nC Ç"},
    {u"latin-tr", S::latin, false, 12,
     u"q w e r t y u ı o p ğ ü\na s d f g h j k l ş i\nz x c v b n m ö ç",
     u"Q W E R T Y U I O P Ğ Ü\nA S D F G H J K L Ş İ\nZ X C V B N M Ö Ç",
     u"a â\nA Â\nu û\nU Û\no ô\nO Ô"},
    {u"latin-qwertz-cs", S::latin, false, 10,
     u"q w e r t z u i o p\na s d f g h j k l\ny x c v b n m",
     u"Q W E R T Z U I O P\nA S D F G H J K L\nY X C V B N M",
     u"a á\nA Á\nc č\nC Č\nd ď\nD Ď\ne é ě\nE É Ě\ni í\nI Í\nn ň\nN Ň\no ó\nO Ó\nr ř\nR Ř\ns š\nS Š\nt ť\nT Ť\nu ú ů\nU Ú Ů\ny ý\nY Ý\nz ž\nZ Ž"},
    {u"latin-qwertz-hu", S::latin, false, 10,
     u"q w e r t z u i o p\na s d f g h j k l\ny x c v b n m",
     u"Q W E R T Z U I O P\nA S D F G H J K L\nY X C V B N M",
     u"a á\nA Á\ne é\nE É\ni í\nI Í\no ó ö ő\nO Ó Ö Ő\nu ú ü ű\nU Ú Ü Ű"},
    {u"latin-qwertz-hr", S::latin, false, 10,
     u"q w e r t z u i o p\na s d f g h j k l\ny x c v b n m",
     u"Q W E R T Z U I O P\nA S D F G H J K L\nY X C V B N M",
     u"c č ć\nC Č Ć\nd đ\nD Đ\ns š\nS Š\nz ž\nZ Ž"},
    {u"latin-qwerty-sk", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a á ä\nA Á Ä\nc č\nC Č\nd ď\nD Ď\ne é\nE É\ni í\nI Í\nl ľ ĺ\nL Ľ Ĺ\nn ň\nN Ň\no ó ô\nO Ó Ô\nr ŕ\nR Ŕ\ns š\nS Š\nt ť\nT Ť\nu ú\nU Ú\ny ý\nY Ý\nz ž\nZ Ž"},
    {u"latin-qwerty-sl", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"c č ć\nC Č Ć\nd đ\nD Đ\ns š\nS Š\nz ž\nZ Ž"},
    {u"latin-qwerty-pl", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a ą\nA Ą\nc ć\nC Ć\ne ę\nE Ę\nl ł\nL Ł\nn ń\nN Ń\no ó\nO Ó\ns ś\nS Ś\nz ż ź\nZ Ż Ź"},
    {u"latin-qwerty-ro", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a ă â\nA Ă Â\ni î\nI Î\ns ș\nS Ș\nt ț\nT Ț"},
    {u"latin-qwerty-lv", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a ā\nA Ā\nc č\nC Č\ne ē\nE Ē\ng ģ\nG Ģ\ni ī\nI Ī\nk ķ\nK Ķ\nl ļ\nL Ļ\nn ņ\nN Ņ\ns š\nS Š\nu ū\nU Ū\nz ž\nZ Ž"},
    {u"latin-qwerty-lt", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a ą\nA Ą\nc č\nC Č\ne ę ė\nE Ę Ė\ni į\nI Į\ns š\nS Š\nu ų ū\nU Ų Ū\nz ž\nZ Ž"},
    {u"latin-qwerty-is", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U I O P\nA S D F G H J K L\nZ X C V B N M",
     u"a á æ\nA Á Æ\nd ð\nD Ð\ne é\nE É\ni í\nI Í\no ó ö\nO Ó Ö\nt þ\nT Þ\nu ú\nU Ú\ny ý\nY Ý"},
    {u"latin-qwerty-az", S::latin, false, 10,
     u"q w e r t y u i o p\na s d f g h j k l\nz x c v b n m",
     u"Q W E R T Y U İ O P\nA S D F G H J K L\nZ X C V B N M",
     u"e ə\nE Ə\ni ı\nİ I\no ö\nO Ö\nu ü\nU Ü\nc ç\nC Ç\ns ş\nS Ş\ng ğ\nG Ğ"},
    {u"latin-qwertz-sr", S::latin, false, 11,
     u"q w e r t z u i o p š\na s d f g h j k l č ć\ny x c v b n m đ ž",
     u"Q W E R T Z U I O P Š\nA S D F G H J K L Č Ć\nY X C V B N M Đ Ž",
     u"d dž\nD DŽ\nc ć\nC Ć"},
    {u"cyrillic-ru", S::cyrillic, false, 11,
     u"й ц у к е н г ш щ з х\nф ы в а п р о л д ж э\nя ч с м и т ь б ю",
     u"Й Ц У К Е Н Г Ш Щ З Х\nФ Ы В А П Р О Л Д Ж Э\nЯ Ч С М И Т Ь Б Ю",
     u"е ё\nЕ Ё\nь ъ\nЬ Ъ"},
    {u"cyrillic-be", S::cyrillic, false, 11,
     u"й ц у к е н г ш ў з х\nф ы в а п р о л д ж э\nя ч с м і т ь б ю",
     u"Й Ц У К Е Н Г Ш Ў З Х\nФ Ы В А П Р О Л Д Ж Э\nЯ Ч С М І Т Ь Б Ю",
     u"е ё\nЕ Ё"},
    {u"cyrillic-kk", S::cyrillic, false, 11,
     u"й ц у к е н г ш щ з х\nф ы в а п р о л д ж э\nя ч с м и т ь б ю",
     u"Й Ц У К Е Н Г Ш Щ З Х\nФ Ы В А П Р О Л Д Ж Э\nЯ Ч С М И Т Ь Б Ю",
     u"а ә\nА Ә\nи і\nИ І\nн ң\nН Ң\nг ғ\nГ Ғ\nу ү ұ\nУ Ү Ұ\nк қ\nК Қ\nо ө\nО Ө\nх һ\nХ Һ\nе ё\nЕ Ё\nь ъ\nЬ Ъ"},
    {u"cyrillic-ky", S::cyrillic, false, 11,
     u"й ц у к е н г ш щ з х\nф ы в а п р о л д ж э\nя ч с м и т ь б ю",
     u"Й Ц У К Е Н Г Ш Щ З Х\nФ Ы В А П Р О Л Д Ж Э\nЯ Ч С М И Т Ь Б Ю",
     u"н ң\nН Ң\nо ө\nО Ө\nу ү\nУ Ү\nе ё\nЕ Ё\nь ъ\nЬ Ъ"},
    {u"cyrillic-sr", S::cyrillic, false, 11,
     u"љ њ е р т з у и о п ш\nа с д ф г х ј к л ч ћ\nџ ц в б н м ђ ж ѐ",
     u"Љ Њ Е Р Т З У И О П Ш\nА С Д Ф Г Х Ј К Л Ч Ћ\nЏ Ц В Б Н М Ђ Ж Ѐ",
     u"и ѝ\nИ Ѝ"},
    {u"cyrillic-mk", S::cyrillic, false, 11,
     u"љ њ е р т ѕ у и о п ш\nа с д ф г х ј к л ч ќ\nз џ ц в б н м ѓ ж",
     u"Љ Њ Е Р Т Ѕ У И О П Ш\nА С Д Ф Г Х Ј К Л Ч Ќ\nЗ Џ Ц В Б Н М Ѓ Ж",
     u"е ѐ\nЕ Ѐ\nи ѝ\nИ Ѝ"},
    {u"cyrillic-mn", S::cyrillic, false, 11,
     u"ф ц у ж э н г ш ү з к\nй ы б ө а х р о л д п\nя ч ё с м и т ь в",
     u"Ф Ц У Ж Э Н Г Ш Ү З К\nЙ Ы Б Ө А Х Р О Л Д П\nЯ Ч Ё С М И Т Ь В",
     u"э е\nЭ Е\nя ю\nЯ Ю\nш щ\nШ Щ\nь ъ\nЬ Ъ"},
    {u"cyrillic-uk", S::cyrillic, false, 12,
     u"й ц у к е н г ш щ з х ї\nф і в а п р о л д ж є\nя ч с м и т ь б ю",
     u"Й Ц У К Е Н Г Ш Щ З Х Ї\nФ І В А П Р О Л Д Ж Є\nЯ Ч С М И Т Ь Б Ю",
     u"г ґ\nГ Ґ"},
    {u"cyrillic-bg", S::cyrillic, false, 11,
     u"я в е р т ъ у и о п ш\nа с д ф г х й к л щ ю\nз ь ц ж б н м ч",
     u"Я В Е Р Т Ъ У И О П Ш\nА С Д Ф Г Х Й К Л Щ Ю\nЗ Ь Ц Ж Б Н М Ч",
     u"и ѝ\nИ Ѝ"},
    {u"greek", S::greek, false, 9,
     u"ς ε ρ τ υ θ ι ο π\nα σ δ φ γ η ξ κ λ\nζ χ ψ ω β ν μ",
     u"Σ Ε Ρ Τ Υ Θ Ι Ο Π\nΑ Σ Δ Φ Γ Η Ξ Κ Λ\nΖ Χ Ψ Ω Β Ν Μ",
     u"ε έ\nΕ Έ\nυ ύ ϋ ΰ\nΥ Ύ Ϋ\nι ί ϊ ΐ\nΙ Ί Ϊ\nο ό\nΟ Ό\nα ά\nΑ Ά\nη ή\nΗ Ή\nω ώ\nΩ Ώ"},
    {u"devanagari-inscript", S::devanagari, true, 11,
     u"ौ ै ा ी ू ब ह ग द ज ड\nो े ् ि ु प र क त च ट\nं म न व ल स य ृ ़",
     u"औ ऐ आ ई ऊ भ ङ घ ध झ ढ\nओ ए अ इ उ फ ऱ ख थ छ ठ\nँ ण ञ ळ श ष ः ऋ ।",
     u"क क्ष क़\nज ज्ञ ज़\nत त्र\nश श्र\nर र् ्र\nो ॉ\nओ ऑ\n। ॥ ऽ ॐ\nन ऩ\nळ ऴ\nड ड़\nढ ढ़\nफ फ़\nग ग़\nख ख़\nे ॅ\nए ऍ\nऋ ऌ ॠ ॡ\nृ ॄ ॢ ॣ\n़ ॑ ॒"},
    {u"bengali-inscript", S::bengali, true, 11,
     u"ৌ ৈ া ী ূ ব হ গ দ জ ড\nো ে ্ ি ু প র ক ত চ ট\nং ম ন ল স য ৃ ়",
     u"ঔ ঐ আ ঈ ঊ ভ ঙ ঘ ধ ঝ ঢ\nও এ অ ই উ ফ ৎ খ থ ছ ঠ\nঁ ণ ঞ শ ষ ঃ ঋ ।",
     u"ক ক্ষ ক়\nজ জ্ঞ জ়\nত ত্র\nশ শ্র\nর র্ ্র\n। ॥ ঽ\nড ড়\nঢ ঢ়\nফ ফ়\nগ গ়\nখ খ়\nঋ ঌ ৠ ৡ\nৃ ৄ ৢ ৣ"},
    {u"assamese-inscript", S::bengali, true, 11,
     u"ৌ ৈ া ী ূ ব হ গ দ জ ড\nো ে ্ ি ু প ৰ ক ত চ ট\nং ম ন ল স য ৃ ়",
     u"ঔ ঐ আ ঈ ঊ ভ ঙ ঘ ধ ঝ ঢ\nও এ অ ই উ ফ ৎ খ থ ছ ঠ\nঁ ণ ঞ শ ষ ঃ ঋ ।",
     u"ক ক্ষ ক়\nজ জ্ঞ জ়\nত ত্ৰ\nশ শ্ৰ\nৰ ৰ্ ্ৰ\n। ॥ ঽ\nড ড়\nঢ ঢ়\nফ ফ়\nগ গ়\nখ খ়\nঋ ঌ ৠ ৡ\nৃ ৄ ৢ ৣ"},
    {u"gurmukhi-inscript", S::gurmukhi, true, 11,
     u"ੌ ੈ ਾ ੀ ੂ ਬ ਹ ਗ ਦ ਜ ਡ\nੋ ੇ ੍ ਿ ੁ ਪ ਰ ਕ ਤ ਚ ਟ\nਂ ਮ ਨ ਵ ਲ ਸ ਯ ਼",
     u"ਔ ਐ ਆ ਈ ਊ ਭ ਙ ਘ ਧ ਝ ਢ\nਓ ਏ ਅ ਇ ਉ ਫ ੜ ਖ ਥ ਛ ਠ\nਁ ਣ ਞ ਲ਼ ਸ਼ ੰ ਃ ।",
     u"ਕ ਕ੍ੰ ਕ਼\nਜ ਜ੍ਞ ਜ਼\nਤ ਤ੍ਰ\nਸ਼ ਸ਼੍ਰ\nਰ ਰ੍ ੍ਰ\n। ॥\nਡ ਡ਼\nਢ ਢ਼\nਫ ਫ਼\nਗ ਗ਼\nਖ ਖ਼\n਼ ੑ"},
    {u"gujarati-inscript", S::gujarati, true, 11,
     u"ૌ ૈ ા ી ૂ બ હ ગ દ જ ડ\nો ે ્ િ ુ પ ર ક ત ચ ટ\nં મ ન વ લ સ ય ૃ ઼",
     u"ઔ ઐ આ ઈ ઊ ભ ઙ ઘ ધ ઝ ઢ\nઓ એ અ ઇ ઉ ફ ઍ ખ થ છ ઠ\nઁ ણ ઞ ળ શ ષ ઃ ઋ ।",
     u"ક ક્ષ ક઼\nજ જ્ઞ જ઼\nત ત્ર\nશ શ્ર\nર ર્ ્ર\nો ૉ\nઓ ઑ\n। ॥ ઽ ૐ\nડ ડ઼\nઢ ઢ઼\nફ ફ઼\nગ ગ઼\nખ ખ઼\nે ૅ\nઋ ઌ ૠ ૡ\nૃ ૄ ૢ ૣ"},
    {u"odia-inscript", S::odia, true, 11,
     u"ୌ ୈ ା ୀ ୂ ବ ହ ଗ ଦ ଜ ଡ\nୋ େ ୍ ି ୁ ପ ର କ ତ ଚ ଟ\nଂ ମ ନ ଵ ଲ ସ ଯ ୃ ଼",
     u"ଔ ଐ ଆ ଈ ଊ ଭ ଙ ଘ ଧ ଝ ଢ\nଓ ଏ ଅ ଇ ଉ ଫ ୟ ଖ ଥ ଛ ଠ\nଁ ଣ ଞ ଳ ଶ ଷ ଃ ଋ ।",
     u"କ କ୍ଷ କ଼\nଜ ଜ୍ଞ ଜ଼\nତ ତ୍ର\nଶ ଶ୍ର\nର ର୍ ୍ର\n। ॥ ଽ\nଡ ଡ଼\nଢ ଢ଼\nଫ ଫ଼\nଗ ଗ଼\nଖ ଖ଼\nଋ ଌ ୠ ୡ\nୃ ୄ ୢ ୣ"},
    {u"telugu-inscript", S::telugu, true, 11,
     u"ౌ ై ా ీ ూ బ హ గ ద జ డ\nో ే ్ ి ు ప ర క త చ ట\nం మ న వ ల స య ృ ఽ",
     u"ఔ ఐ ఆ ఈ ఊ భ ఙ ఘ ధ ఝ ఢ\nఓ ఏ అ ఇ ఉ ఫ ఱ ఖ థ ఛ ఠ\nఁ ణ ఞ ళ శ ష ః ఋ ।",
     u"క క్ష కఽ\nజ జ్ఞ జఽ\nత త్ర\nశ శ్ర\nర ర్ ్ర\n। ॥\nళ ఴ\nడ డఽ\nఢ ఢఽ\nఫ ఫఽ\nగ గఽ\nఖ ఖఽ\nఋ ఌ ౠ ౡ\nృ ౄ ౢ ౣ"},
    {u"kannada-inscript", S::kannada, true, 11,
     u"ೌ ೈ ಾ ೀ ೂ ಬ ಹ ಗ ದ ಜ ಡ\nೋ ೇ ್ ಿ ು ಪ ರ ಕ ತ ಚ ಟ\nಂ ಮ ನ ವ ಲ ಸ ಯ ೃ ಼",
     u"ಔ ಐ ಆ ಈ ಊ ಭ ಙ ಘ ಧ ಝ ಢ\nಓ ಏ ಅ ಇ ಉ ಫ ಱ ಖ ಥ ಛ ಠ\nಁ ಣ ಞ ಳ ಶ ಷ ಃ ಋ ।",
     u"ಕ ಕ್ಷ ಕ಼\nಜ ಜ್ಞ ಜ಼\nತ ತ್ರ\nಶ ಶ್ರ\nರ ರ್ ್ರ\n। ॥ ಽ\nಡ ಡ಼\nಢ ಢ಼\nಫ ಫ಼\nಗ ಗ಼\nಖ ಖ಼\nಋ ಌ ೠ ೡ\nೃ ೄ ೢ ೣ"},
    {u"malayalam-inscript", S::malayalam, true, 11,
     u"ൌ ൈ ാ ീ ൂ ബ ഹ ഗ ദ ജ ഡ\nോ േ ് ി ു പ ര ക ത ച ട\nം മ ന വ ല സ യ ൃ ൻ",
     u"ഔ ഐ ആ ഈ ഊ ഭ ങ ഘ ധ ഝ ഢ\nഓ ഏ അ ഇ ഉ ഫ റ ഖ ഥ ഛ ഠ\nഁ ണ ഞ ള ശ ഷ ഃ ഋ ।",
     u"ക ക്ഷ കൻ\nജ ജ്ഞ ജൻ\nത ത്ര\nശ ശ്ര\nര ര് ്ര\n। ॥ ഽ\nന ഩ\nള ഴ\nഡ ഡൻ\nഢ ഢൻ\nഫ ഫൻ\nഗ ഗൻ\nഖ ഖൻ\nഋ ഌ ൠ ൡ\nൃ ൄ ൢ ൣ"},
    {u"tamil", S::tamil, true, 12,
     u"ஆ ஈ ஊ ஐ ஏ ள ற ன ட ண ச\nஅ இ உ ் எ க ப ம த ந ய\nஔ ஓ ஒ வ ங ல ர ழ ஞ ஜ",
     u"ஸ ஷ ஜ ஹ க்ஷ ஸ்ரீ ற ன ட ண ச\nா ி ீ ு ூ ெ ே ை ொ ோ ௌ\nஔ ஓ ஒ வ ங ல ர ழ ஞ ஃ",
     u"ஓ ௐ\nந ன\nச ஸ"},
    {u"hebrew", S::hebrew, true, 11,
     u"ק ר א ט ו ן ם פ\nש ד ג כ ע י ח ל ך ף\nז ס ב ה נ מ צ ת ץ",
     u"ק ר א ט ו ן ם פ\nש ד ג כ ע י ח ל ך ף\nז ס ב ה נ מ צ ת ץ",
     u""},
    {u"arabic", S::arabic, true, 11,
     u"ض ص ث ق ف غ ع ه خ ح ج\nش س ي ب ل ا ت ن م ك ط\nء ؤ ر ى ة و ز ظ د",
     u"َ ً ُ ٌ ِ ٍ ّ ْ ٰ ـ ؛\nأ إ آ ٱ ؤ ئ ى ة ء ، ؟\nذ چ پ ڤ گ « » ٪ ٫",
     u"ق ڨ\nف ڤ ڢ ڥ\nج چ\nش ڜ\nي ئ ى\nب پ\nل لا لأ لإ لآ\nا آ ء أ إ ٱ\nك گ ک\nى ئ\nز ژ\nد ذ"},
    {u"persian", S::arabic, true, 11,
     u"ض ص ث ق ف غ ع ه خ ح ج\nش س ی ب ل ا ت ن م ک گ\nظ ط ز ر ذ د پ و چ",
     u"َ ُ ِ ّ ً ٌ ٍ ْ آ ژ ء\nؤ ئ أ إ ة ۀ ي ك ، ؛ ؟\n« » ٬ ٫ ٪ × ـ ! .",
     u"ی ي ئ\nک ك\nه ة ۀ\nا آ أ إ"},
    {u"urdu", S::arabic, true, 10,
     u"ق و ع ر ت ے ء ی ہ پ\nا س د ف گ ھ ج ک ل\nز ش چ ط ب ن م",
     u"ث ّ ۃ ڑ ٹ َ ئ ؐ ۂ ُ\nآ ص ڈ أ غ ح ض خ ؛\nذ ژ ث ظ ں ، ٔ",
     u"ی ي ئ\nہ ۂ ۃ\nک ك\nے ۓ"},
    {u"georgian", S::georgian, true, 10,
     u"ქ წ ე რ ტ ყ უ ი ო პ\nა ს დ ფ გ ჰ ჯ კ ლ\nზ ხ ც ვ ბ ნ მ",
     u"ქ ჭ ე ღ თ ყ უ ი ო პ\nა შ დ ფ გ ჰ ჟ კ ლ\nძ ხ ჩ ვ ბ ნ მ",
     u"ტ თ\nრ ღ\nზ ძ\nს შ\nც ჩ\nჯ ჟ\nწ ჭ"},
    {u"hangul-2set", S::hangul, true, 10,
     u"ㅂ ㅈ ㄷ ㄱ ㅅ ㅛ ㅕ ㅑ ㅐ ㅔ\nㅁ ㄴ ㅇ ㄹ ㅎ ㅗ ㅓ ㅏ ㅣ\nㅋ ㅌ ㅊ ㅍ ㅠ ㅜ ㅡ",
     u"ㅃ ㅉ ㄸ ㄲ ㅆ ㅛ ㅕ ㅑ ㅒ ㅖ\nㅁ ㄴ ㅇ ㄹ ㅎ ㅗ ㅓ ㅏ ㅣ\nㅋ ㅌ ㅊ ㅍ ㅠ ㅜ ㅡ",
     u""},
    {u"thai", S::thai, true, 12,
     u"ๆ ไ ำ พ ะ ั ี ร น ย บ ล\nฟ ห ก ด เ ้ ่ า ส ว ง ฃ\nผ ป แ อ ิ ื ท ม ใ ฝ",
     u"ฎ ฑ ธ ํ ๊ ณ ฯ ญ ฐ ฅ ภ ถ\nฤ ฆ ฏ โ ฌ ็ ๋ ษ ศ ซ ฉ ฮ\nฦ ฒ ฬ ุ ู ์ ข ค ต ช",
     u"่ ๋ ๊\nก จ\nส ศ ษ"},
    {u"lao", S::lao, true, 12,
     u"ຢ ຟ ໂ ຖ ຸ ູ ຄ ຕ ຈ ຂ ຊ ໍ\nົ ໄ ຳ ພ ະ ິ ີ ຮ ນ ຍ ບ ລ\nັ ຫ ກ ດ ເ ້ ່ າ ສ ວ",
     u"ຜ ປ ແ ອ ຶ ື ທ ມ ໃ ຝ ງ ໍ\nໆ ໄ ຳ ຼ ະ ິ ີ ຣ ນ ຽ ບ ລ\nັ ຫ ກ ດ ເ ໊ ໋ າ ສ ວ",
     u""},
    {u"khmer", S::khmer, true, 12,
     u"ឆ ឹ េ រ ត យ ុ ិ ោ ផ ៀ ឪ\nា ស ដ ថ ង ហ ្ ក ល ើ ់ ញ\nឋ ខ ច វ ប ន ម ុំ ។ ៊",
     u"ឈ ឺ ែ ឬ ទ ួ ូ ី ៅ ភ ឿ ឧ\nឫ ៃ ឌ ធ អ ះ ញ គ ឡ ោះ ៉ ឋ\nឍ ឃ ជ េះ ព ណ ំ ុះ ៕ ៗ",
     u"ល ឡ\nន ណ\n។ ៕ ៗ"},
    {u"sinhala", S::sinhala, true, 11,
     u"ු අ ැ ර එ හ ම ස ද ච ඤ\n් ි ා ෙ ට ය ව න ක ත ග\nං ජ ඩ ඉ බ ප ල ණ ළ",
     u"ූ උ ෑ ඍ ඔ ශ ඹ ෂ ධ ඡ ඥ\nෟ ී ෘ ෆ ඨ ්‍ය ළු ණ ඛ ථ ඝ\nඞ ඣ ඪ ඊ භ ඵ ළ ඬ ඦ",
     u"හ ඃ\nර ්‍ර\nා ආ"},
};

// Reads the row texts and the alternates alike, since both are lines of labels. Line and label
// order are kept because the constructor pairs rows by index. Empty text gives no rows, as for the
// three empty fields of "latin-qwerty".
KeyboardLayoutSpec::Rows parseRows(QStringView text)
{
    KeyboardLayoutSpec::Rows rows;
    for (QStringView line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList row;
        // Doubled spaces count as one, so a gap between keys cannot be written. The split looks at
        // single UTF-16 units, so a combining mark right after a space, such as ौ, still becomes a
        // label of its own.
        for (QStringView label : line.split(u' ', Qt::SkipEmptyParts))
            row.append(label.toString());
        rows.append(row);
    }
    return rows;
}

// Takes the first label of a line as the key and the rest, in order, as its alternates: "s ß ś š"
// becomes s with the list ß, ś, š. A key alone on its line gets an empty list, and a key on two
// lines keeps the later list.
QHash<QString, QStringList> parseAlternates(QStringView text)
{
    QHash<QString, QStringList> alternates;
    // constFirst needs a label in the line. parseRows drops empty lines, but a line of spaces
    // alone would come through as an empty row, so the alternates text must not hold one.
    for (const QStringList& line : parseRows(text))
        alternates.insert(line.constFirst(), line.mid(1));
    return alternates;
}

} // namespace

const QHash<QString, KeyboardLayoutSpec>& layouts()
{
    // The initialiser runs once, on the first call, even if several threads make that call
    // together. The hash is constant afterwards, so references and iterators into it stay valid
    // while later calls are made.
    static const QHash<QString, KeyboardLayoutSpec> table = [] {
        QHash<QString, KeyboardLayoutSpec> byId;
        byId.reserve(qsizetype(std::size(layoutTable)));
        for (const LayoutText& text : layoutTable) {
            const QString id = text.id.toString();
            // isLatin comes from the id, so just one entry has it set; the other layouts in Latin
            // letters, "latin-azerty-fr" among them, have it false. That one entry has no rows,
            // alternates or shift map, so code that reads rows from a layout must cope with none.
            byId.insert(id, KeyboardLayoutSpec(id, text.script, id == u"latin-qwerty"_s, text.shiftIsPage, text.columns,
                                               parseRows(text.baseRows), parseRows(text.shiftRows),
                                               parseAlternates(text.alternates)));
        }
        return byId;
    }();
    return table;
}

// Returns a copy, so a caller may change the result without touching the shared table. An unknown
// id is not reported; the caller can notice the fallback by comparing the id of the result with
// the one it asked for.
KeyboardLayoutSpec layout(const QString& id)
{
    const auto& table = layouts();
    const auto found = table.constFind(id);
    // The fallback is dereferenced without a test, so the table must keep its "latin-qwerty" row;
    // without it this would read the end iterator.
    return found != table.cend() ? *found : *table.constFind(u"latin-qwerty"_s);
}

KeyboardLayoutSpec layout(const KeyboardLanguageSpec& language)
{
    return layout(language.layoutID);
}

// True for a language on "latin-qwerty" and, through the fallback, for one whose layoutID has no
// table row. A language on "latin-es" gives false, so the answer does not tell whether a language
// is written in Latin letters.
bool isLatinLayout(const KeyboardLanguageSpec& language)
{
    return layout(language.layoutID).isLatin;
}

} // namespace KeyboardLanguageRegistry

} // namespace wyvra
