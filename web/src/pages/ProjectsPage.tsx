import { PagePlaceholder } from "./PagePlaceholder";

export interface ProjectsPageProps {
  onCreateProject: () => void;
  onOpenProject: (projectId: string) => void;
  onOpenUrlOverview: (projectId: string) => void;
}

export default function ProjectsPage(_props: ProjectsPageProps) {
  return <PagePlaceholder titleKey="projects.title" descriptionKey="projects.description" />;
}
