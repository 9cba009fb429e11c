# The package's Polish texts that hold letters outside ASCII, which wixl
# cannot write in a table: the package is built with each spelt without
# them (the stand-in), and make_msi.cmake then writes the text itself in the
# package's code page, 1250. Each: table, column, stand-in, text.
set(VARNEL_MSI_PREVIEW "Podglad (nic nie zmienia)")
set(VARNEL_MSI_NEWER "Zainstalowano juz nowsza wersje programu Varnel.")
set(VARNEL_MSI_COMMENTS "Nadaje plikom deklaracji XML nazwy z ich tresci")
set(VARNEL_MSI_POLISH
  "Registry|Value|${VARNEL_MSI_PREVIEW}|Podgląd (nic nie zmienia)"
  "LaunchCondition|Description|${VARNEL_MSI_NEWER}|Zainstalowano już nowszą wersję programu Varnel."
  "Property|Value|${VARNEL_MSI_COMMENTS}|Nadaje plikom deklaracji XML nazwy z ich treści")
