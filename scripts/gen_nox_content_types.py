#!/usr/bin/env python3
"""Writes lib/objstore/v2/content_type_table.cpp: the Nox client's map from a
lower-case file extension to its media type.

The extension set is fixed below. Most media types come from Debian's
media-types package (/etc/mime.types); the types the client must send
differently from that file are listed in OVERRIDES. Run once after a change and
commit the output:

    python3 scripts/gen_nox_content_types.py > lib/objstore/v2/content_type_table.cpp
"""

import sys

EXTENSIONS = """
3gp 7z abw ai aif aifc aiff alc amr anx apk appcache art asc asf aso asx atom atomcat atomsrv au
avi awb axa axv b bak bat bcpio bib bin bmp boo book brf bsd c c++ c3d cab cac cache cap cascii
cat cbin cbr cbz cc cda cdf cdr cdt cdx cdy cef cer chm chrt cif class cls cmdf cml cod com cpa
cpio cpp cpt cr2 crl crt crw csd csf csh csm csml css csv ctab ctx cu cub cxf cxx d davmount dcm
dcr ddeb dif diff dir djv djvu dl dll dmg doc docm docx dot dotm dotx dv dvi dx dxr emb embl eml
eot eps eps2 eps3 epsf epsi erf es etx exe ez fb fbdoc fch fchk fig flac fli flv fm frame frm
gal gam gamin gan gau gcd gcf gcg gen gf gif gjc gjf gl gnumeric gpt gsf gsm gtar gz h h++ hdf
hh hin hpp hqx hs hta htc htm html hwp hxx ica ice ico ics icz ief iges igs iii info inp ins iso
isp ist istr jad jam jar java jdx jmz jng jnlp jp2 jpe jpeg jpf jpg jpg2 jpm jpx js json kar key
kil kin kml kmz kpr kpt ksp kwd kwt latex lha lhs lin lsf lsx ltx ly lyx lzh lzx m3g m3u m3u8
m4a maker man mbox mcif mcm mdb me mesh mid midi mif mkv mm mmd mmf mml mmod mng moc mol mol2
moo mop mopcrt mov movie mp2 mp3 mp4 mpc mpe mpeg mpega mpg mpga mph mpv ms msh msi mvb mxf mxu
nb nbp nc nef nwc o oda odb odc odf odg odi odm odp ods odt oga ogg ogv ogx old one onepkg
onetmp onetoc2 opf opus orc orf otf otg oth otp ots ott oza p p7r pac pas pat patch pbm pcap pcf
pcx pdb pdf pfa pfb pfr pgm pgn pgp php php3 php3p php4 php5 phps pht phtml pk pl pls pm png pnm
pot potm potx ppam ppm pps ppsm ppsx ppt pptm pptx prf prt ps psd py pyc pyo qgs qt qtl ra ram
rar ras rb rd rdf rdp rgb rhtml rm roff ros rpm rss rtf rtx rxn scala sce sci sco scr sct sd sd2
sda sdc sdd sds sdw ser sfd sfv sgf sgl sh shar shp shtml shx sid sig sik silo sis sisx sit sitx
skd skm skp skt sldm sldx smi smil snd spc spl spx sql src srt stc std sti stw sty sv4cpio
sv4crc svg svgz sw swf swfl sxc sxd sxg sxi sxm sxw t tar taz tcl tex texi texinfo text tgf tgz
thmx tif tiff tk tm torrent tr ts tsp tsv ttf ttl txt uls ustar val vcard vcd vcf vcs vmd vms
vrm vrml vsd vss vst vsw wad wasm wav wax wbmp wbxml webm wk wm wma wmd wml wmlc wmls wmlsc wmv
wmx wmz woff wp5 wpd wrl wsc wvx wz x3d x3db x3dv xbm xcf xcos xht xhtml xlam xlb xls xlsb xlsm
xlsx xlt xltm xltx xml xpi xpm xsd xsl xslt xspf xtel xul xwd xyz xz zip
""".split()

# Media types that win over /etc/mime.types (written exactly as sent), and
# those of extensions the file no longer lists.
OVERRIDES = [
    ("video/3gpp", "3gp"),
    ("video/x-ms-asf", "asx"),
    ("x-conference/x-cooltalk", "ice"),
    ("text/calendar", "icz"),
    ("audio/midi", "kar midi"),
    ("text/richtext", "rtx"),
    ("text/scriptlet", "sct"),
    ("x-epoc/x-sisx-app", "sisx"),
    ("application/x-shockwave-flash", "swfl"),
    ("text/iuls", "uls"),
    ("application/vnd.wordperfect5.1", "wp5"),
    ("text/html", "htm html shtml"),
    ("text/plain", "asc brf pot srt text txt"),
    ("text/css", "css"),
    ("text/csv", "csv"),
    ("application/javascript", "js"),
    ("application/json", "json"),
    ("application/xml", "xml xsd"),
    ("image/jpeg", "jpe jpeg jpg"),
    ("image/png", "png"),
    ("image/gif", "gif"),
    ("image/x-ms-bmp", "bmp"),
    ("image/vnd.microsoft.icon", "ico"),
    ("image/svg+xml", "svg svgz"),
    ("image/tiff", "tif tiff"),
    ("audio/mpeg", "m4a mp2 mp3 mpega mpga"),
    ("audio/ogg", "oga ogg opus spx"),
    ("audio/x-wav", "wav"),
    ("video/mp4", "mp4"),
    ("video/quicktime", "mov qt"),
    ("video/x-matroska", "mkv mpv"),
    ("video/MP2T", "ts"),
    ("application/x-mpegURL", "m3u8"),
    ("audio/x-mpegurl", "m3u"),
    ("application/pdf", "pdf"),
    ("application/zip", "zip"),
    ("application/gzip", "gz"),
    ("application/x-gtar-compressed", "taz tgz"),
    ("application/x-tar", "tar"),
    ("application/x-7z-compressed", "7z"),
    ("application/rar", "rar"),
    ("application/octet-stream", "bin"),
    ("application/x-msdos-program", "bat com dll exe"),
    ("application/msword", "doc dot"),
    ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"),
    ("application/vnd.ms-excel", "xlb xls xlt"),
    ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"),
    ("application/vnd.ms-powerpoint", "pps ppt"),
    ("application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"),
    ("application/font-sfnt", "otf ttf"),
    ("application/font-woff", "woff"),
    ("chemical/x-molconn-Z", "b"),
    ("#application/x-httpd-php", "php pht phtml"),
    ("#application/x-httpd-php3", "php3"),
    ("#application/x-httpd-php3-preprocessed", "php3p"),
    ("#application/x-httpd-php4", "php4"),
    ("#application/x-httpd-php5", "php5"),
    ("#application/x-httpd-php-source", "phps"),
    ("#application/x-httpd-eruby", "rhtml"),
]


def main():
    from_file = {}
    with open("/etc/mime.types") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            for ext in fields[1:]:
                from_file.setdefault(ext, fields[0])
    table = {}
    for media, exts in OVERRIDES:
        for ext in exts.split():
            table[ext] = media
    missing = []
    for ext in EXTENSIONS:
        if ext in table:
            continue
        if ext not in from_file:
            missing.append(ext)
            continue
        table[ext] = from_file[ext]
    if missing or len(table) != len(EXTENSIONS):
        sys.exit("no media type for: " + " ".join(missing))
    out = sys.stdout
    out.write("// Generated by scripts/gen_nox_content_types.py; do not edit.\n")
    out.write('#include "lib/objstore/v2/content_type.h"\n\n')
    out.write("namespace nox {\n\n")
    out.write("const std::vector<std::pair<std::string_view, std::string_view>>& contentTypeEntries() {\n")
    out.write("  static const std::vector<std::pair<std::string_view, std::string_view>> entries = {\n")
    for ext in EXTENSIONS:
        out.write('      {"%s", "%s"},\n' % (ext, table[ext]))
    out.write("  };\n  return entries;\n}\n\n}  // namespace nox\n")


if __name__ == "__main__":
    main()
