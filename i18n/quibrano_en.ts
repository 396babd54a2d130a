<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>FileDialog</name>
    <message>
        <location filename="../src/ui/modalseams.cpp" line="+50"/>
        <source>*.dat (*.dat)</source>
        <translation>*.dat (*.dat)</translation>
    </message>
    <message>
        <location line="-9"/>
        <location line="+10"/>
        <source>alle (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <location line="-11"/>
        <source>Sicherungen (*.backup)</source>
        <translation>Backups (*.backup)</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>Öffnen</source>
        <translation>Open</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Speichern unter</source>
        <translation>Save As</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Sicherung speichern</source>
        <translation>Save backup</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Sicherung einspielen</source>
        <translation>Restore backup</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <location line="-41"/>
        <source>E/A-Fehler %1</source>
        <translation>I/O error %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ungültige numerische Eingabe</source>
        <translation>Invalid numeric input</translation>
    </message>
    <message>
        <location line="+48"/>
        <location line="+21"/>
        <source>Quibrano</source>
        <translation>Quibrano</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <location filename="../src/ui/tform1layout.cpp" line="+32"/>
        <source>Toggle</source>
        <translation>Toggle</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Timer</source>
        <translation>Timer</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>IF  K1</source>
        <translation>IF  K1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>IF  K2</source>
        <translation>IF  K2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>IF  K1 AND K2</source>
        <translation>IF  K1 AND K2</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>IF  K1 OR K2</source>
        <translation>IF  K1 OR K2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>IF  K1 NOR K2</source>
        <translation>IF  K1 NOR K2</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>IF  K1 XOR K2</source>
        <translation>IF  K1 XOR K2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Sec. - Timer</source>
        <translation>Sec. - Timer</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Random</source>
        <translation>Random</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Uhr - Steuerung</source>
        <translation>Clock pulse</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+226"/>
        <source>Date</source>
        <translation>Date</translation>
    </message>
    <message>
        <location line="-226"/>
        <source>So</source>
        <translation>Sun</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mo</source>
        <translation>Mon</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Di</source>
        <translation>Tue</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mi</source>
        <translation>Wed</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Do</source>
        <translation>Thu</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Fr</source>
        <translation>Fri</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Sa</source>
        <translation>Sat</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mo-Fr</source>
        <translation>Mon-Fri</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Sa-So</source>
        <translation>Sat-Sun</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mo-So</source>
        <translation>Mon-Sun</translation>
    </message>
    <message>
        <location line="+200"/>
        <source>Quibrano V4.1c</source>
        <translation>Quibrano V4.1c</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Key</source>
        <translation>Key</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Prog</source>
        <translation>Prog</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Day</source>
        <translation>Day</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>End</source>
        <translation>End</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>Quibrano Relaiskarte</source>
        <translation>Quibrano relay board</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Sichern</source>
        <translation>Back up</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Einspielen</source>
        <translation>Restore</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Load</source>
        <translation>Load</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>RESET</source>
        <translation>RESET</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>T</source>
        <translation>T</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>Repeat</source>
        <translation>Repeat</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>start after</source>
        <translation>start after</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+3"/>
        <source>sec</source>
        <translation>sec</translation>
    </message>
    <message>
        <location line="-2"/>
        <source>end after</source>
        <translation>end after</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>max.</source>
        <translation>max.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>min</source>
        <translation>min</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Input Channel</source>
        <translation>Input Channel</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Remote</source>
        <translation>Remote</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>COM Port</source>
        <translation>COM Port</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>COM  %1</source>
        <translation>COM  %1</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>START</source>
        <translation>START</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>STOP</source>
        <translation>STOP</translation>
    </message>
    <message>
        <location filename="../src/ui/tform1editor.cpp" line="+138"/>
        <source>(nächster Tag)</source>
        <translation>(next day)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>(Vortag)</source>
        <translation>(day before)</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <location filename="../src/ui/helptext.cpp" line="+12"/>
        <source>
                                                **********   Quibrano  Version 4.1c   **********
Dieses Programm darf unverändert und kostenlos weitergegeben werden. Benutzung auf eigene Verantwortung; eine Haftung für Schäden an angeschlossenen Geräten wird nicht übernommen.

0.  Allgemeines
Das Programm schaltet die sechs Relais der Quibrano-Platine. Auch die beiden Eingänge K1 und K2 der Platine können Relais schalten. Außerdem lassen sich die Relais mit der Maus und durch Timer schalten, und ein Zufallsgenerator (&quot;Random&quot;) ist eingebaut. Über ein Netzwerk oder das Internet kann das Programm mit einem eigenen Fernsteuerprogramm passender Version ferngesteuert werden.
Das Programm läuft unter Linux; ohne Bildschirm läuft es unsichtbar weiter, Platine, Timer und Fernsteuerung arbeiten dann wie gewohnt. Die Platine wird an eine der seriellen Schnittstellen Com1 bis Com8 angeschlossen, auch über einen USB-Seriell-Adapter; die USB-Ausführung der Platine erscheint ebenfalls als serielle Schnittstelle.
Unter Linux gehören zu Com1 bis Com8 die Geräte /dev/ttyS0 bis /dev/ttyS7. Ein anderes Gerät, z. B. ein USB-Adapter, wird mit der Umgebungsvariablen QUIBRANO_COM1 bis QUIBRANO_COM8 zugeordnet (etwa QUIBRANO_COM3=/dev/ttyUSB0). In der Portliste zeigt jeder Eintrag sein Gerät als Tooltip.
Beim Beenden des Programms wird die Konfiguration gespeichert, auch wenn das Betriebssystem das Programm beendet. Es können mehrere Konfigurationen erstellt, gespeichert und geladen werden; die zuletzt geladene oder gespeicherte wird beim nächsten Start wieder aktiviert, wenn sie im Arbeitsordner des Programms liegt. Die Platine ist einfach nachzubauen.

1.  Quibrano
Herz der Platine ist ein PIC 16F628, ein in sich geschlossener 8-Bit-Controller. Die Platine arbeitet nur zusammen mit einem PC (eine eigenständige Platine ist in Entwicklung). Die Relais werden über Transistoren angesteuert; die Versorgung muss deshalb, passend zu den Relais, 12 V oder 24 V liefern. Die beiden Eingänge laufen über Optokoppler, dadurch sind die Leitungen zu den Kontakten weniger störempfindlich.
Achtung: Bekommt die Platine Strom, während die Software nicht läuft, ziehen alle Relais an. Darum zuerst die Software starten und danach die Platine einschalten.
Bestellhinweis: Fertige Platinen oder Bausätze werden nicht verkauft; die Bauteile gibt es im Elektronik-Fachhandel.

2.  Software
Das Programm wird in einen beliebigen Ordner installiert und über seinen Starter aufgerufen. Der Starter legt beim ersten Start einen eigenen Arbeitsordner an (~/.local/share/quibrano, oder der Ordner in QUIBRANO_HOME) mit einer ersten relf.ini; dort liegen die Einstellungen und die Konfigurationen. Das Fernsteuerprogramm wird nicht installiert, sondern einfach gestartet. Für die USB-Ausführung muss zuerst ihr Treiber installiert sein.
Nach dem Start zeigt das Feld unten rechts Wochentag, Datum, Uhrzeit, den aktiven COM-Port und ob die Platine antwortet.
Um den COM-Port zu wechseln oder eine Konfiguration zu speichern oder zu laden, zuerst STOP drücken; nur dann sind Portliste, Save und Load frei. Nach Save und Load läuft die Verbindung von selbst wieder an, nach einem Portwechsel START drücken. Der Port wird mit der Konfiguration gespeichert.
Kann die Konfiguration beim Beenden nicht gespeichert werden, erscheint eine Meldung und das Programm bleibt offen: dann mit STOP und Save unter einem Namen speichern und erneut beenden.
Links stehen die sechs Relais 1 bis 6 mit ihrem Zustand (grün = an, rot = aus), darunter die beiden Eingänge K1 und K2 (grün = Kontakt geschlossen, rot = offen).
Jedes Relais kann auf eine von elf Arten geschaltet werden:
   - Toggle:  mit der T-Taste
   - Timer:  sechs Timerprogramme je Relais
   - IF  K1:  Kontakt 1 geschlossen
   - IF  K2:  Kontakt 2 geschlossen
   - IF  K1 AND K2:  1 UND 2
   - IF  K1 OR K2:  1 ODER 2
   - IF  K1 NOR K2:  weder 1 noch 2
   - IF  K1 XOR K2:  entweder 1 oder 2
   - Sec. - Timer:  Sekunden-Timer
   - Random:  Zufall
   - Uhr - Steuerung:  Uhrensteuerung (nur Relais 6)

2.1.  Funktionen
Alles wird mit der Maus bedient. RESET schaltet alle Relais aus und setzt die Sekunden-Timer und die Zufallszähler zurück; Relais, die an den Eingängen hängen, folgen gleich danach wieder den Kontakten. Help zeigt diesen Text.

2.1.1.  Toggle  -   Direkt Schalten
Jedes Relais wird mit seiner T-Taste ein- und ausgeschaltet. Die T-Taste ist in den Arten Toggle, Timer und IF  K1 XOR K2 frei.

2.1.2.  K1 / K2  -  Schalten mit den Eingängen
IF  K1:  das Relais ist an, solange K1 geschlossen ist.
IF  K2:  das Relais ist an, solange K2 geschlossen ist.
IF  K1 AND K2:  an, wenn beide Kontakte geschlossen sind.
IF  K1 OR K2:  an, wenn mindestens ein Kontakt geschlossen ist.
IF  K1 NOR K2:  an, wenn beide Kontakte offen sind.
IF  K1 XOR K2:  an, wenn genau ein Kontakt geschlossen ist.
Eine Änderung an den Eingängen gilt erst, wenn die Platine sie zweimal hintereinander gemeldet hat; die Relais ziehen darum mit etwa 300 ms Verzögerung an, und Kontaktprellen erreicht sie nicht. Die Eingänge werden nur bei laufender Verbindung (START) gelesen.

2.1.3.  Schalten durch die Timer
Jedes Relais hat sechs Programme (Prog 1 bis 6); in der Art &quot;Timer&quot; werden alle sechs geprüft. Ein Programm, das nicht gebraucht wird, bekommt den Tag &quot;Date&quot; und ein altes Datum.
Die Relais schalten nur in dem Augenblick, in dem die Uhrzeit gleich der Start- oder Endzeit ist. Wird um 15:00 ein Relais programmiert, das täglich von 14:00 bis 16:00 an sein soll, muss es deshalb einmal mit seiner T-Taste eingeschaltet werden.
Beispiele:
Tag &quot;Mo&quot;, Start 20:12:00, Ende 04:00:00:
   Das Relais zieht am Montag um 20:12:00 an und fällt erst am folgenden Montag um 04:00:00 ab, denn auch das Ende gilt nur am eingestellten Tag. Soll es am Dienstag um 04:00:00 abfallen, braucht es ein zweites Programm mit Tag &quot;Di&quot;, Start 04:00:00 und Ende 04:00:00 (gleiche Zeiten schalten nur aus).
Tag &quot;Date&quot;, Datum 01.05.1999, Start 07:00:00, Ende 07:00:10:
   Das Relais ist am 01.05.1999 zehn Sekunden lang an, von 07:00:00 bis 07:00:10, und an keinem anderen Tag.
Programm 1: Tag &quot;Mo&quot;, Start 08:00:00, Ende 09:00:00
Programm 2: Tag &quot;Sa&quot;, Start 17:00:00, Ende 06:00:00
   Programm 2 allein hielte das Relais von Samstag 17:00:00 bis zum folgenden Samstag 06:00:00. Zusammen mit Programm 1 ist es von Samstag 17:00:00 bis Montag 09:00:00 an: der Start am Montag um 08:00:00 ändert nichts, das Ende von Programm 1 um 09:00:00 schaltet aus.
Programm 3: Tag &quot;Mo-Fr&quot;, Start 16:00:00, Ende 17:00:00
   Dazu ist das Relais an jedem Werktag von Montag bis Freitag von 16:00:00 bis 17:00:00 an.

2.1.4.  Sekunden Timer
Das Relais zieht an, wenn die Sekunden &quot;start after&quot; vergangen sind, und fällt bei den Sekunden &quot;end after&quot; ab. Gezählt wird ab dem letzten START, Laden oder Speichern; nach RESET und nach dem Programmstart kommen Ein- und Ausschalten des ersten Durchgangs eine Sekunde später. Ist &quot;Repeat&quot; angekreuzt, beginnt der Ablauf danach von vorn.
Beispiel: Repeat an, start after 30 sec, end after 60 sec ergibt einen langsamen Blinker: das Relais zieht nach 30 s an und fällt 30 s später ab, bleibt dann 31 s aus und ist wieder 30 s an, und so fort (ein Durchgang dauert 61 s).
Nach dem Ändern der Einstellungen in dieser Art einmal RESET drücken.

2.1.5.  Random  ( Zufallsgenerator )
In jedem der drei Zeitfenster eines Relais (Auswahl 1 bis 3) wird das Relais zufällig ein- und ausgeschaltet. Ein Fenster gilt ab der Sekunde nach seiner Startzeit bis einschließlich seiner Endzeit, auch über Mitternacht; zur Endzeit wird das Relais ausgeschaltet.
Das Feld &quot;max. min&quot; begrenzt die Einschaltdauer in Minuten: das Relais ist jeweils mindestens 1 Minute und höchstens &quot;max. min&quot; minus 1 Minuten an (bei 1 und 2 genau 1 Minute). Die Ausschaltdauer ist zufällig, 2 Minuten bis knapp das Dreifache von &quot;max. min&quot;. Das wiederholt sich bis zur Endzeit des Fensters; im Mittel stehen Aus- und Einschaltzeit etwa im Verhältnis 3:1.
Eine 0 in &quot;max. min&quot; schaltet das Fenster ab. Nach dem Ändern der Einstellungen einmal RESET drücken.

2.1.6.  Uhren-Steuerung
Nur für Relais 6. Das Relais zieht in jeder Minute bei Sekunde 58 an und fällt bei Sekunde 00, zwei Sekunden später, wieder ab. Damit lassen sich große elektromechanische Uhren (Nebenuhren) betreiben.

2.2.  Fernsteuerung über Netzwerk / Internet
Seit Version 4.0 ist die Platine über ein TCP-Netzwerk oder das Internet erreichbar.
Mit dem Knopf IP wird ein persönliches Kennwort eingegeben, mit dem sich das Fernsteuerprogramm anmeldet; jede Verbindung meldet sich selbst an. Der Port ist auf 26535 voreingestellt, kann geändert werden (1 bis 65535) und muss mit dem Port des Fernsteuerprogramms übereinstimmen. Ein neuer Port gilt ab dem nächsten Einschalten von &quot;Remote&quot;, ein neues Kennwort ab der nächsten Anmeldung.
Eine Firewall muss den Port durchlassen. Die IP-Adresse des Computers muss bekannt sein; feste Adressen (DHCP im Router aus) sind zu empfehlen. Dann unten im Hauptfenster das Feld &quot;Remote&quot; ankreuzen. Lässt sich der Port nicht öffnen, springt das Häkchen wieder zurück. Das Feld neben &quot;Remote&quot; wird grün, solange ein Fernsteuerprogramm verbunden ist.
Für den Zugang über das Internet leitet der Router den Port an den Computer weiter, und ein Dienst für dynamisches DNS gibt dem Computer einen Namen, der von überall erreichbar ist. Dann lassen sich von jedem Computer aus die Relais schalten und die Eingänge beobachten.

2.3. Belegung der Bezeichner REL-Namen und Eingänge
Die Namen der Relais und der Eingänge stehen in der Datei &quot;relf.ini&quot; (Zeilen 4 bis 9 die Relais 1 bis 6, Zeilen 10 und 11 K1 und K2) und können mit einem Texteditor geändert werden, während das Programm nicht läuft; beim Beenden schreibt das Programm die Datei neu. Es sind höchstens 6 Zeichen erlaubt.

Für Tipps, Kritik und Fehlermeldungen sind wir dankbar.
Hinweis: Quibrano wird von seinen Entwicklern gepflegt; Nachbau und Betrieb der Platine geschehen auf eigene Gefahr.
</source>
        <translation>
                                                **********   Quibrano  Version 4.1c   **********
This program may be passed on free of charge, provided it is not modified. Use it at your own risk; no liability is accepted for damage to connected equipment.

0.  General
The program switches the six relays of the Quibrano board. The board&apos;s two inputs, K1 and K2, can switch relays too. The relays can also be switched with the mouse and by timers, and a random generator (&quot;Random&quot;) is built in. Over a network or the Internet the program can be remote-controlled by a remote control program of its own, of a matching version.
The program runs on Linux; without a screen it carries on invisibly, and the board, the timers and the remote control work as usual. The board is connected to one of the serial ports Com1 to Com8, also through a USB-to-serial adapter; the USB version of the board appears as a serial port as well.
On Linux, Com1 to Com8 are the devices /dev/ttyS0 to /dev/ttyS7. A different device, a USB adapter for example, is assigned with the environment variables QUIBRANO_COM1 to QUIBRANO_COM8 (e.g. QUIBRANO_COM3=/dev/ttyUSB0). In the port list, each entry shows its device as a tooltip.
The configuration is saved when the program ends, even when the operating system ends it. Several configurations can be created, saved and loaded; the one last loaded or saved is activated again at the next start if it is in the program&apos;s working folder. The board is easy to build yourself.

1.  Quibrano
The heart of the board is a PIC 16F628, a self-contained 8-bit controller. The board only works together with a PC (a stand-alone board is in development). The relays are driven through transistors, so the supply must deliver 12 V or 24 V to suit the relays. The two inputs go through optocouplers, which makes the wires to the contacts less sensitive to interference.
Caution: if the board is powered while the software is not running, all relays pull in. So start the software first and switch the board on afterwards.
Ordering: ready-made boards and kits are not sold; the parts are available from electronics suppliers.

2.  Software
The program is installed in any folder and run through its launcher. On the first start the launcher creates a working folder of its own (~/.local/share/quibrano, or the folder given in QUIBRANO_HOME) with a first relf.ini; the settings and the configurations are kept there. The remote control program is not installed, it is simply started. For the USB version, its driver must be installed first.
After the start, the field at the bottom right shows the day of the week, the date, the time, the active COM port and whether the board answers.
To change the COM port, or to save or load a configuration, press STOP first; only then are the port list, Save and Load available. After Save and Load the connection starts again by itself; after changing the port, press START. The port is saved with the configuration.
If the configuration cannot be saved when the program ends, a message appears and the program stays open: press STOP, save under a name with Save, and end the program again.
On the left are the six relays 1 to 6 with their state (green = on, red = off), below them the two inputs K1 and K2 (green = contact closed, red = open).
Each relay can be switched in one of eleven modes:
   - Toggle:  with the T button
   - Timer:  six timer programs per relay
   - IF  K1:  contact 1 closed
   - IF  K2:  contact 2 closed
   - IF  K1 AND K2:  1 AND 2
   - IF  K1 OR K2:  1 OR 2
   - IF  K1 NOR K2:  neither 1 nor 2
   - IF  K1 XOR K2:  either 1 or 2
   - Sec. - Timer:  seconds timer
   - Random:  random
   - Clock pulse:  clock control (relay 6 only)

2.1.  Functions
Everything is done with the mouse. RESET switches all relays off and resets the seconds timers and the random counters; relays that follow the inputs follow the contacts again straight afterwards. Help shows this text.

2.1.1.  Toggle  -   Switching directly
Each relay is switched on and off with its T button. The T button is available in the modes Toggle, Timer and IF  K1 XOR K2.

2.1.2.  K1 / K2  -  Switching with the inputs
IF  K1:  the relay is on while K1 is closed.
IF  K2:  the relay is on while K2 is closed.
IF  K1 AND K2:  on when both contacts are closed.
IF  K1 OR K2:  on when at least one contact is closed.
IF  K1 NOR K2:  on when both contacts are open.
IF  K1 XOR K2:  on when exactly one contact is closed.
A change at the inputs only counts once the board has reported it twice in a row; the relays therefore pull in with a delay of about 300 ms, and contact bounce never reaches them. The inputs are only read while the connection is running (START).

2.1.3.  Switching by the timers
Each relay has six programs (Prog 1 to 6); in the &quot;Timer&quot; mode all six are checked. A program that is not needed is given the day &quot;Date&quot; and a date in the past.
The relays switch only at the very moment the time of day equals the start or end time. If a relay that is to be on daily from 14:00 to 16:00 is programmed at 15:00, it must therefore be switched on once with its T button.
Examples:
Day &quot;Mon&quot;, start 20:12:00, end 04:00:00:
   The relay pulls in on Monday at 20:12:00 and does not drop out until the following Monday at 04:00:00, because the end, too, applies only on the day set. For it to drop out on Tuesday at 04:00:00, it needs a second program with day &quot;Tue&quot;, start 04:00:00 and end 04:00:00 (equal times only switch off).
Day &quot;Date&quot;, date 01.05.1999, start 07:00:00, end 07:00:10:
   The relay is on for ten seconds on 1 May 1999, from 07:00:00 to 07:00:10, and on no other day.
Program 1: day &quot;Mon&quot;, start 08:00:00, end 09:00:00
Program 2: day &quot;Sat&quot;, start 17:00:00, end 06:00:00
   Program 2 alone would keep the relay on from Saturday 17:00:00 until the following Saturday 06:00:00. Together with program 1 it is on from Saturday 17:00:00 until Monday 09:00:00: the start on Monday at 08:00:00 changes nothing, and the end of program 1 at 09:00:00 switches it off.
Program 3: day &quot;Mon-Fri&quot;, start 16:00:00, end 17:00:00
   In addition, the relay is on every weekday from Monday to Friday from 16:00:00 to 17:00:00.

2.1.4.  Seconds timer
The relay pulls in when the &quot;start after&quot; seconds have passed, and drops out at the &quot;end after&quot; seconds. Counting starts at the last START, load or save; after RESET and after the program starts, switching on and off in the first run comes one second later. If &quot;Repeat&quot; is ticked, the sequence then starts over.
Example: Repeat on, start after 30 sec, end after 60 sec gives a slow flasher: the relay pulls in after 30 s and drops out 30 s later, then stays off for 31 s and is on again for 30 s, and so on (one run takes 61 s).
After changing the settings in this mode, press RESET once.

2.1.5.  Random  ( random generator )
In each of a relay&apos;s three time windows (selection 1 to 3) the relay is switched on and off at random. A window applies from the second after its start time up to and including its end time, also across midnight; at the end time the relay is switched off.
The &quot;max. min&quot; field limits the on time in minutes: each time, the relay is on for at least 1 minute and at most &quot;max. min&quot; minus 1 minutes (exactly 1 minute for 1 and 2). The off time is random, from 2 minutes to just under three times &quot;max. min&quot;. This repeats until the window&apos;s end time; on average the off and on times are in a ratio of about 3:1.
A 0 in &quot;max. min&quot; switches the window off. After changing the settings, press RESET once.

2.1.6.  Clock control
For relay 6 only. The relay pulls in every minute at second 58 and drops out again at second 00, two seconds later. This drives large electromechanical clocks (slave clocks).

2.2.  Remote control over a network / the Internet
Since version 4.0 the board can be reached over a TCP network or the Internet.
The IP button is used to enter a personal password with which the remote control program logs in; every connection logs in by itself. The port is preset to 26535, can be changed (1 to 65535) and must match the port of the remote control program. A new port takes effect the next time &quot;Remote&quot; is switched on, a new password at the next login.
A firewall must let the port through. The computer&apos;s IP address must be known; fixed addresses (DHCP switched off in the router) are recommended. Then tick the &quot;Remote&quot; box at the bottom of the main window. If the port cannot be opened, the tick goes away again. The field next to &quot;Remote&quot; turns green while a remote control program is connected.
For access over the Internet, the router forwards the port to the computer, and a dynamic DNS service gives the computer a name that can be reached from anywhere. The relays can then be switched and the inputs watched from any computer.

2.3. Assigning the names of the relays (REL names) and the inputs
The names of the relays and the inputs are in the file &quot;relf.ini&quot; (lines 4 to 9 for relays 1 to 6, lines 10 and 11 for K1 and K2) and can be changed with a text editor while the program is not running; the program rewrites the file when it ends. At most 6 characters are allowed.

We are grateful for tips, criticism and bug reports.
Note: Quibrano is maintained by its developers; building and operating the board is at your own risk.
</translation>
    </message>
    <message>
        <location filename="../src/ui/tform2.cpp" line="+37"/>
        <source>Help Quibrano</source>
        <translation>Quibrano Help</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <location filename="../src/ui/tform3.cpp" line="+47"/>
        <source>Nur Zeichen mit einem Byte (Latin-1) möglich</source>
        <translation>Only single-byte (Latin-1) characters are allowed</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>IP Remote Config</source>
        <translation>IP Remote Config</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Port </source>
        <translation>Port </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Kennwort</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/main/main.cpp" line="+76"/>
        <source>Prozess %1</source>
        <translation>process %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Prozessnummer unbekannt</source>
        <translation>process ID unknown</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Quibrano läuft in diesem Ordner schon (%1):
%2
Dieses Programm wird beendet, ohne etwas zu speichern</source>
        <translation>Quibrano is already running in this folder (%1):
%2
This instance will close without saving anything</translation>
    </message>
</context>
<context>
    <name>quibrano::TForm1</name>
    <message>
        <location filename="../src/ui/tform1.cpp" line="+147"/>
        <source>Die Sicherung wurde nicht gespeichert: %1</source>
        <translation>The backup was not saved: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Sicherung gespeichert: %1</source>
        <translation>Backup saved: %1</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Einspielen fehlgeschlagen: %1</source>
        <translation>Restore failed: %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Die Sicherung wurde nicht eingespielt, nichts ist geändert: %1</source>
        <translation>The backup was not restored, nothing changed: %1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Eingespielt aus %1. Die vorigen Dateien liegen als .bak daneben.</source>
        <translation>Restored from %1. The previous files are kept beside it as .bak.</translation>
    </message>
</context>
</TS>
