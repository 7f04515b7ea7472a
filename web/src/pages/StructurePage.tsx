import { PagePlaceholder } from "./PagePlaceholder";

export interface StructurePageProps {
  onOpenUrl?: (url: string) => void;
}

export default function StructurePage(_props: StructurePageProps) {
  return <PagePlaceholder titleKey="structureLinking.title" descriptionKey="structureLinking.description" />;
}
